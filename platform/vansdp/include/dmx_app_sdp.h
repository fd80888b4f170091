/* libvansdp: SDP offers and answers for MSRP sessions (chat, file transfer,
 * large messages, image share) written from and read into a plain record.
 *
 * Plain C. Every function runs synchronously on the caller's thread (the
 * platform task) and keeps no state between calls. Texts in the records are
 * NUL-terminated and bounded by their array; the parser refuses a value that
 * does not fit instead of cutting it. */
#ifndef DMX_APP_SDP_H
#define DMX_APP_SDP_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Array sizes, terminator included. */
#define DMX_SDP_TEXT_SIZE 256        /* addresses, names, path parts, whole values */
#define DMX_SDP_NET_TYPE_SIZE 16     /* "IN" */
#define DMX_SDP_MEDIA_WORD_SIZE 32   /* media and protocol words of other kinds */
#define DMX_SDP_FORMATS_SIZE 128     /* the m= format list of other protocols */
#define DMX_SDP_FILE_TYPE_SIZE 128   /* the file selector's type text */
#define DMX_SDP_FT_ID_SIZE 257       /* file-transfer id */
#define DMX_SDP_ICON_CID_SIZE 129    /* icon content id (without "cid:") */
#define DMX_SDP_DISPOSITION_SIZE 32  /* file disposition ("render", "attachment") */
#define DMX_SDP_MAX_TYPES 16         /* content-type codes per accept list */
#define DMX_SDP_MAX_MEDIA_LINES 16   /* m= lines in one SDP */
#define DMX_SDP_DEFAULT_BUFFER 3584  /* the buffer size the sessions use */
#define DMX_SDP_MSRP_DEFAULT_PORT 2855 /* a path URL without a port */

/* Results. 0 is success for both operations. */
enum {
  DMX_SDP_OK = 0,
  DMX_SDP_ERR_ARGUMENT = 1, /* NULL record or descriptor, zero length */
  DMX_SDP_ERR_MISSING = 2,  /* generation: no origin, or no origin address */
  DMX_SDP_ERR_VALUE = 3,    /* a field or received value outside its grammar or codes */
  DMX_SDP_ERR_TOO_LONG = 4, /* the text does not fit the buffer; a received value does not fit its field */
  DMX_SDP_ERR_SYNTAX = 5,   /* the SDP line structure is not valid */
  DMX_SDP_ERR_MEMORY = 6,   /* no memory */
  DMX_SDP_ERR_NUMBER = 7    /* a received number is not numeric or overflows its field */
};

/* Address types: connection and origin use 0 and 1; the MSRP path also 2. */
enum { DMX_SDP_ADDR_IPV4 = 0, DMX_SDP_ADDR_IPV6 = 1, DMX_SDP_ADDR_HOST = 2 };

/* Directions: 0 none (not written), 1 a=recvonly, 2 a=sendonly, 3 a=sendrecv. */
enum { DMX_SDP_DIR_NONE = 0, DMX_SDP_DIR_RECVONLY = 1, DMX_SDP_DIR_SENDONLY = 2, DMX_SDP_DIR_SENDRECV = 3 };

/* Media kinds (the m= media word). */
enum {
  DMX_SDP_MEDIA_AUDIO = 0,
  DMX_SDP_MEDIA_VIDEO = 1,
  DMX_SDP_MEDIA_TEXT = 2,
  DMX_SDP_MEDIA_APPLICATION = 3,
  DMX_SDP_MEDIA_MESSAGE = 4,
  DMX_SDP_MEDIA_IMAGE = 5,
  DMX_SDP_MEDIA_OTHER = 6 /* the word is in media.kind_text */
};

/* Protocols (the m= proto word). */
enum {
  DMX_SDP_PROTO_OTHER = 0, /* the word is in media.protocol_text */
  DMX_SDP_PROTO_RTP_AVP = 1,
  DMX_SDP_PROTO_TCP_MSRP = 2,
  DMX_SDP_PROTO_TCP_TLS_MSRP = 3
};

/* Connection set-up roles (a=setup). */
enum {
  DMX_SDP_SETUP_ACTIVE = 0,
  DMX_SDP_SETUP_PASSIVE = 1,
  DMX_SDP_SETUP_NOT_SET = 2, /* nothing written; a received SDP without a=setup */
  DMX_SDP_SETUP_ACTPASS = 3,
  DMX_SDP_SETUP_HOLDCONN = 4
};

/* Content-type codes of accept lists and the file selector. */
enum {
  DMX_SDP_CT_TEXT_PLAIN = 0,    /* text/plain */
  DMX_SDP_CT_MESSAGE_CPIM = 1,  /* message/CPIM */
  DMX_SDP_CT_ISCOMPOSING = 2,   /* application/im-iscomposing+xml */
  DMX_SDP_CT_IMDN = 3,          /* message/imdn+xml */
  DMX_SDP_CT_TEXT_HTML = 4,     /* text/html */
  DMX_SDP_CT_IMAGE_JPEG = 5,    /* image/jpeg */
  DMX_SDP_CT_IMAGE_PNG = 6,     /* image/png */
  DMX_SDP_CT_IMAGE_BMP = 7,     /* image/bmp */
  DMX_SDP_CT_IMAGE_GIF = 8,     /* image/gif */
  DMX_SDP_CT_ANY = 9,           /* "*" (accept lists only) */
  DMX_SDP_CT_UNKNOWN = 255      /* file selector: a type without a code; its text is kept */
};

typedef struct dmx_app_sdp_address_type {
  uint8_t addr_type;            /* DMX_SDP_ADDR_IPV4 or DMX_SDP_ADDR_IPV6 */
  char addr[DMX_SDP_TEXT_SIZE]; /* address or host name text */
} dmx_app_sdp_address_type;

/* o= line. Required for generation. */
typedef struct dmx_app_sdp_origin_type {
  uint8_t present;
  char user_name[DMX_SDP_TEXT_SIZE]; /* "-" written when empty */
  uint64_t session_id;               /* 0: the platform clock in seconds is written */
  uint64_t session_version;          /* 0: the platform clock in seconds is written */
  char net_type[DMX_SDP_NET_TYPE_SIZE]; /* "IN" written when empty */
  dmx_app_sdp_address_type address;  /* required for generation */
} dmx_app_sdp_origin_type;

/* s= line; "-" is written when not present or empty. */
typedef struct dmx_app_sdp_session_name_type {
  uint8_t present;
  char name[DMX_SDP_TEXT_SIZE];
} dmx_app_sdp_session_name_type;

/* c= line. */
typedef struct dmx_app_sdp_connection_type {
  uint8_t present;
  char net_type[DMX_SDP_NET_TYPE_SIZE]; /* "IN" written when empty */
  dmx_app_sdp_address_type address;
} dmx_app_sdp_connection_type;

/* t= line; "t=0 0" is written when not present. */
typedef struct dmx_app_sdp_time_type {
  uint8_t present;
  uint64_t start;
  uint64_t stop;
} dmx_app_sdp_time_type;

/* Session-level attributes. */
typedef struct dmx_app_sdp_sess_attr_type {
  uint8_t dir;      /* DMX_SDP_DIR_* */
  uint8_t flags[2]; /* reserved, kept and ignored */
} dmx_app_sdp_sess_attr_type;

/* m= line. */
typedef struct dmx_app_sdp_media_type {
  uint8_t present;  /* lines not present are not written */
  uint8_t kind;     /* DMX_SDP_MEDIA_* */
  uint16_t port;
  uint8_t port_flag; /* reserved (1 on MSRP lines); the parser sets 1 */
  uint8_t protocol;  /* DMX_SDP_PROTO_* */
  char kind_text[DMX_SDP_MEDIA_WORD_SIZE];     /* the media word of kind 6 */
  char protocol_text[DMX_SDP_MEDIA_WORD_SIZE]; /* the protocol word of protocol 0 */
  char formats[DMX_SDP_FORMATS_SIZE];          /* format list; "*" written when empty */
} dmx_app_sdp_media_type;

/* a=accept-types and a=accept-wrapped-types, written as the space-separated
 * texts of the codes when count is above 0 (the present words are kept). */
typedef struct dmx_app_sdp_types_type {
  uint16_t present;
  uint16_t valid;
  uint16_t count;
  uint8_t codes[DMX_SDP_MAX_TYPES]; /* DMX_SDP_CT_*; unknown received types are skipped */
  char text[DMX_SDP_TEXT_SIZE];     /* parser: the attribute's whole value; never written */
} dmx_app_sdp_types_type;

/* a=max-size, written only when present. */
typedef struct dmx_app_sdp_max_size_type {
  uint8_t present;
  uint32_t value; /* bytes */
} dmx_app_sdp_max_size_type;

/* a=path:msrp://<host>:<port>/<session_id>;<transport>. Written when present
 * or host is set. A received path of several URLs keeps the last one. */
typedef struct dmx_app_sdp_msrp_path_type {
  uint8_t present;
  char host[DMX_SDP_TEXT_SIZE];
  uint8_t addr_type; /* DMX_SDP_ADDR_*; IPv6 is written between brackets */
  uint16_t port;
  char session_id[DMX_SDP_TEXT_SIZE];
  char transport[DMX_SDP_TEXT_SIZE]; /* "tcp" written when empty */
} dmx_app_sdp_msrp_path_type;

typedef struct dmx_app_sdp_setup_type {
  uint8_t present;
  uint8_t role; /* DMX_SDP_SETUP_* */
} dmx_app_sdp_setup_type;

typedef struct dmx_app_sdp_direction_type {
  uint8_t present;
  uint8_t dir; /* DMX_SDP_DIR_RECVONLY .. DMX_SDP_DIR_SENDRECV */
} dmx_app_sdp_direction_type;

typedef struct dmx_app_sdp_flag_type {
  uint8_t valid;
} dmx_app_sdp_flag_type;

/* a=feature:<token>, the closed-group-chat token of group sessions. */
typedef struct dmx_app_sdp_feature_type {
  uint8_t present;
  char token[DMX_SDP_TEXT_SIZE];
} dmx_app_sdp_feature_type;

typedef struct dmx_app_sdp_gen_attr_type {
  dmx_app_sdp_flag_type msrp_cema; /* a=msrp-cema */
  dmx_app_sdp_feature_type feature;
} dmx_app_sdp_gen_attr_type;

/* One file selector: name:"<name>" type:<type> size:<size>. */
typedef struct dmx_app_sdp_file_selector_type {
  char name[DMX_SDP_TEXT_SIZE];           /* decoded; written percent-encoded */
  uint8_t type_code;                      /* DMX_SDP_CT_* (0..8), or 255 */
  char type_text[DMX_SDP_FILE_TYPE_SIZE]; /* written instead of the code's text when set */
  uint64_t size;                          /* bytes */
} dmx_app_sdp_file_selector_type;

/* File-transfer attributes of a media line. */
typedef struct dmx_app_sdp_file_attr_type {
  uint8_t present;                /* a=file-selector written when set or the count is above 0 */
  uint16_t num_of_file_selectors; /* 0 or 1 */
  dmx_app_sdp_file_selector_type selector;
  char transfer_id[DMX_SDP_FT_ID_SIZE];  /* a=file-transfer-id, written when set */
  uint32_t transfer_id_flag;             /* reserved (1); the parser sets 1 */
  uint32_t transfer_id_value;            /* reserved (1); the parser sets 1 */
  char icon_cid[DMX_SDP_ICON_CID_SIZE];  /* a=file-icon:cid:<id>, written when set */
  uint64_t start_offset;                 /* a=file-range, first byte counted from 1 */
  uint64_t end_offset;                   /* last byte; a received "*" gives 0 */
  char disposition[DMX_SDP_DISPOSITION_SIZE]; /* a=file-disposition, written when set */
} dmx_app_sdp_file_attr_type;

typedef struct dmx_app_sdp_message_attr_type {
  dmx_app_sdp_file_attr_type file_attr;
} dmx_app_sdp_message_attr_type;

/* One media section. Its attributes are written in the order of the fields. */
typedef struct dmx_app_sdp_media_line_type {
  dmx_app_sdp_media_type media;
  dmx_app_sdp_types_type accept_types;
  dmx_app_sdp_types_type accept_wrapped_types;
  dmx_app_sdp_max_size_type max_size;
  dmx_app_sdp_msrp_path_type msrp_path;
  dmx_app_sdp_setup_type setup;
  dmx_app_sdp_direction_type direction;
  dmx_app_sdp_gen_attr_type gen_attr;
  dmx_app_sdp_message_attr_type message_attr;
  /* Parser output only, never written: */
  dmx_app_sdp_connection_type connection; /* the c= in force: the line's own, else the session's */
  uint8_t file_transfer;                  /* 1 when the line carries a=file-selector */
} dmx_app_sdp_media_line_type;

typedef struct dmx_app_sdp_mlines_type {
  uint16_t num_media_lines;
  dmx_app_sdp_media_line_type* media_array; /* from __malloc; the owner frees it with __free */
} dmx_app_sdp_mlines_type;

/* One SDP body. */
typedef struct dmx_app_sdp_container_type {
  uint8_t version; /* always 0 */
  dmx_app_sdp_origin_type origin;
  dmx_app_sdp_session_name_type session_name;
  dmx_app_sdp_connection_type connection; /* parser: session level, else the first media-level c= */
  dmx_app_sdp_time_type time;
  dmx_app_sdp_sess_attr_type sess_attr;
  dmx_app_sdp_mlines_type mlines;
} dmx_app_sdp_container_type;

/* Output descriptor: buffer and, in, its size; out, the text length. */
typedef struct dmx_app_sdp_buffer_type {
  char* buffer;
  uint16_t length;
} dmx_app_sdp_buffer_type;

/* Input descriptor: the received text and its length (no NUL inside). */
typedef struct dmx_app_sdp_text_type {
  const char* text;
  uint16_t length;
} dmx_app_sdp_text_type;

/* Writes the SDP text of c, NUL-terminated with CRLF line ends, into out->buffer
 * and its length into out->length. Synchronous; 0, or a DMX_SDP_ERR_* code (buffer untouched but for a NUL). */
int dmx_app_oa_generate_sdp(const dmx_app_sdp_container_type* c, dmx_app_sdp_buffer_type* out);

/* Fills the zeroed record c from a received SDP (LF or CRLF line ends); media_array comes from __malloc.
 * Synchronous; 0, or a DMX_SDP_ERR_* code with c left as it was given. */
int dmx_app_oa_parse_sdp(dmx_app_sdp_container_type* c, const dmx_app_sdp_text_type* in);

#ifdef __cplusplus
}
#endif

#endif
