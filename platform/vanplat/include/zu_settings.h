/* Settings, device identity. One TOML file holds every platform setting; it
 * is read once, at zuDplInitialize. Any thread. */
#ifndef ZU_SETTINGS_H
#define ZU_SETTINGS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The value of a dotted key ("sip.local_port") as text: the configured one,
 * else the documented default, else NULL. For the layers below the library. */
const char* zuDplGetSetting(const char* key);

/* Reads the settings file now, as the start will (once; the start then
 * answers the same outcome): 0 when it is accepted; otherwise non-zero, with
 * the refused key in key ("" when the file itself is refused) and the reason
 * in words in reason, never the value. Either buffer may be NULL. Any
 * thread, before zuDplInitialize; zuDplSetSettingsFile answers 2 after it. */
int zuDplCheckSettings(char* key, unsigned keySize, char* reason, unsigned reasonSize);
/* The index-th key the platform reads ("log.level"), NULL past the last;
 * zuDplGetSetting gives its default before the file is read. Any thread. */
const char* zuDplSettingKeyAt(unsigned index);
/* Before zuDplInitialize: the lowest log level written, over log.level.
 * 0 accepted, 5 outside 0..5, 2 too late. Any thread. */
int zuDplSetLogLevel(int level);
/* The local SIP port in use: the port the SIP transport bound once it is
 * open (which is how a configured sip.local_port of 0, "any free port",
 * reads back), else sip.local_port. Any thread. */
unsigned short zuDplGetSipLocalPort(void);
/* For the SIP transport of libvanstack: the port it bound, or 0 when it
 * closes. Any thread. */
void zuDplSetSipBoundPort(unsigned short port);

/* 721 bytes; texts NUL-terminated within their fields. */
typedef struct ZuStructAppConfigParams {
  char m_arrSipPublicUserId[100];
  char m_arrSipPrivateUserId[100];
  char m_arrSipDisplayName[60];
  char m_arrSipUserPassword[60];
  char m_arrSipHomeDomain[100];
  char m_arrSipRegistrar[100];
  uint8_t m_iSipPasswdLength;
  uint8_t m_reserved[200];
} ZuStructAppConfigParams;

/* 1 filled (public and private id set); 0 for NULL or no identity, and the
 * record is left cleared. */
int zuDplGetSystemConfigurationParams(ZuStructAppConfigParams* p);
/* 1 written; 0 without device.imei, a NULL buffer or one too small. */
int zuDplGetIMEI(char* buffer, unsigned size);

#ifdef __cplusplus
}
static_assert(sizeof(ZuStructAppConfigParams) == 721, "identity record layout");
#endif

#endif
