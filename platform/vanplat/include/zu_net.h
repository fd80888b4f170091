/* Loopback IPC: UDP datagrams between a local port and the IPC port of the
 * autoconfiguration client. Every operation is task-only except
 * zuDplInetPton; received datagrams arrive as callbacks posted on the task. */
#ifndef ZU_NET_H
#define ZU_NET_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum { ZU_NET_TRANSPORT_UDP = 2 };
enum { ZU_NET_ADDR_IPV4 = 1, ZU_NET_ADDR_IPV6 = 2 };
/* The task whose IPC port the link talks to, and that port. */
enum { ZU_NET_IPC_TASK_AUTOCONF = 9, ZU_NET_IPC_PORT_AUTOCONF = 2293 };
/* The receive buffer handed to the callback: the datagram, then zero bytes
 * up to this size, so a length field larger than the datagram reads zeros. */
enum { ZU_NET_RECV_BUFFER_SIZE = 65544 };

/* 128 bytes, allocated and cleared by the caller, who fills the transport,
 * the addresses and the hints before zuDplNetOpen. */
typedef struct NetConnProfile {
  uint32_t iHandle;      /* written by the platform: 0 = not open */
  uint32_t eTransport;   /* ZU_NET_TRANSPORT_UDP */
  uint32_t eAddrType;    /* ZU_NET_ADDR_IPV4 or ZU_NET_ADDR_IPV6 */
  uint16_t wLocalPort;   /* 0 = ephemeral */
  uint16_t wRemotePort;
  uint8_t remoteAddr[16]; /* network order, as zuDplInetPton writes it */
  uint16_t wRecvHintMs;  /* accepted, not used */
  uint8_t bNonBlocking;  /* accepted; the socket is always non-blocking */
  uint8_t uReserved1;
  uint32_t uQueueHint;   /* accepted, not used */
  uint8_t aPlatform[88]; /* reserved for the platform */
} NetConnProfile;

/* The source of a received datagram. */
typedef struct DplnetNetAddr {
  uint16_t wFamily;  /* ZU_NET_ADDR_IPV4 or ZU_NET_ADDR_IPV6 */
  uint16_t wPort;    /* host order */
  uint8_t addr[16];  /* network order; 4 bytes used for IPv4 */
  uint32_t uLength;  /* length of the received datagram */
} DplnetNetAddr;

/* Called on the task for each received datagram. buffer holds the datagram
 * followed by zeros up to ZU_NET_RECV_BUFFER_SIZE bytes and, like addr, is
 * valid during the callback only. */
typedef void (*ZuNetRecvCb)(NetConnProfile* profile, DplnetNetAddr* addr, void* buffer, void* ud);

/* Whether a TCP port is taken on this machine (bound in any state, on any
 * local IPv4 or IPv6 address): 1 taken, 0 free. Any thread. Used to hand
 * out listening ports that another program here does not hold. */
int zuDplNetTcpPortInUse(unsigned short port);

/* Prepares the IPC layer; idempotent. Synchronous. 0 ready, 2 failed. */
int zuDplNetInitialize(void);
/* Converts an address text ("::1", "127.0.0.1") of addrType (1 IPv4, 2 IPv6)
 * into its network-order bytes (4 or 16 written to out). Any thread.
 * 0 converted; 13 bad type, bad text or NULL argument. */
int zuDplInetPton(int addrType, const char* text, void* out);
/* Opens a UDP socket bound to the loopback address (and the profile's local
 * port) and connected to the remote, so only the peer's datagrams arrive. A
 * loopback remote on port 2293 is redirected to ipc.autoconf_address and
 * ipc.autoconf_port. Only loopback remotes are accepted. Synchronous.
 * 0 open (iHandle set); 2 failed (bad profile, already open, socket error). */
int zuDplNetOpen(NetConnProfile* profile);
/* Delivers each datagram of the open profile as one posted cb(profile,
 * source, buffer, ud). task must be 9; queueHint is accepted, not used. A
 * second registration replaces the callback. 0 registered; 13 task other
 * than 9, NULL callback, or profile not open. */
int zuDplNetRegIPCPort(int task, ZuNetRecvCb cb, NetConnProfile* profile, void* ud, int queueHint);
/* Sends one datagram. A "connection refused" left pending by an earlier
 * datagram is cleared and the send retried once. Synchronous.
 * 0 the whole datagram was accepted by the kernel; 4 failed. */
int zuDplNetSendData(NetConnProfile* profile, const void* data, unsigned short length);
/* Ends the delivery of datagrams; no callback runs afterwards, even one
 * already due. Non-zero done, 0 not registered. */
int zuDplDeRegNetIPCPort(NetConnProfile* profile);
/* Closes the socket (de-registering first); iHandle becomes 0.
 * 0 closed, 13 NULL or not open. */
int zuDplNetClose(NetConnProfile* profile);

#ifdef __cplusplus
}
static_assert(sizeof(NetConnProfile) == 128, "IPC profile layout");
static_assert(offsetof(NetConnProfile, eTransport) == 4, "IPC profile layout");
static_assert(offsetof(NetConnProfile, eAddrType) == 8, "IPC profile layout");
static_assert(offsetof(NetConnProfile, wLocalPort) == 12, "IPC profile layout");
static_assert(offsetof(NetConnProfile, wRemotePort) == 14, "IPC profile layout");
static_assert(offsetof(NetConnProfile, remoteAddr) == 16, "IPC profile layout");
static_assert(offsetof(NetConnProfile, wRecvHintMs) == 32, "IPC profile layout");
static_assert(offsetof(NetConnProfile, bNonBlocking) == 34, "IPC profile layout");
static_assert(offsetof(NetConnProfile, uQueueHint) == 36, "IPC profile layout");
static_assert(offsetof(NetConnProfile, aPlatform) == 40, "IPC profile layout");
static_assert(sizeof(DplnetNetAddr) == 24, "datagram source layout");
static_assert(offsetof(DplnetNetAddr, uLength) == 20, "datagram source layout");
#endif

#endif
