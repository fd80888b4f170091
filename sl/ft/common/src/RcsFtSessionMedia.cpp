// The file-transfer session's SDP offer and answer with the file selector,
// the file-transfer id, the icon and the file range; the checks of a peer's
// offer and answer; the INVITE's multipart body and its CPIM part; the MSRP
// URLs and the receiving channel of an accept; the media events.
#include <stdio.h>
#include <string.h>
#include <strings.h>

#include <string>

#include "CPIMParser.h"
#include "IMSConfigMgr.h"
#include "IMSDevice.h"
#include "IMSMemTrack.h"
#include "IMSMsrpSdp.h"
#include "IMSSdpRole.h"
#include "IMSSipText.h"
#include "KRCSCommonUtils.h"
#include "KRCSConfigTypes.h"
#include "KRCSRecordHelpers.h"
#include "RcsFtSession.h"
#include "SingoConfig.h"
#include "vanplat.h"

// Turns SDP text and multipart bodies into session state and back, then runs one MSRP channel from
// that state. An incoming offer goes through HandleMultipartMessage, ParseSdpBody and
// ParseFileInfoFromSDPContainer, and GenerateContainer_fromRemote derives the answer from the
// stored peer record; GenerateSdpBody makes this side's own offer. The local and remote containers
// must both be in place before the send timer fires, because RcsFtSession_CreateMSRPSession builds
// its two URLs from them. From then on HandleMediaEvent starts the file, reports to the host's
// listener and ends the session. Offsets in mFileInfo count from 0, while SDP file ranges count
// from 1.
#define FT_LOG(level, ...) zuLogModuleEventSimple(level, ZU_MOD_RCS, __FILE__, __LINE__, __VA_ARGS__)

namespace {

// Texts of the SDP library's content-type codes of a file selector.
const struct {
  // The table is read both ways: ContentTypeCode goes from text to code for an offer, and
  // ParseFileInfoFromSDPContainer from code to text for the host.
  const char* text;
  uint8_t code;
} kTypeCodes[] = {
    {"text/plain", DMX_SDP_CT_TEXT_PLAIN}, {"message/cpim", DMX_SDP_CT_MESSAGE_CPIM},
    {"text/html", DMX_SDP_CT_TEXT_HTML},   {"image/jpeg", DMX_SDP_CT_IMAGE_JPEG},
    {"image/png", DMX_SDP_CT_IMAGE_PNG},   {"image/bmp", DMX_SDP_CT_IMAGE_BMP},
    {"image/gif", DMX_SDP_CT_IMAGE_GIF},
};

// A MIME type as a selector may carry it: type "/" subtype of token bytes.
bool PlainMimeType(const char* type) {
  // An empty string has to leave here, since the last check reads the byte at strlen(type) - 1.
  if (!type || !type[0] || strlen(type) >= DMX_SDP_FILE_TYPE_SIZE) return false;
  int slashes = 0;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(type); *p; ++p) {
    if (*p == '/') {
      ++slashes;
      continue;
    }
    // The bytes are unsigned, so anything from 0x7F up, non-ASCII included, is refused along with
    // blanks and controls. Parameters do not pass either: "image/png;name=x" stops at the
    // semicolon.
    if (*p <= 0x20 || *p >= 0x7F || strchr("\"();,<>@[]\\:?={}", *p)) return false;
  }
  // "image/png" passes; "image", "/png", "image/" and "a/b/c" do not.
  return slashes == 1 && type[0] != '/' && type[strlen(type) - 1] != '/';
}

// Header names are matched without regard to case and the first match wins. The array ends at a
// null pointer, and a part with no array at all gives nullptr.
const char* PartHeader(const SipMultipartMessageBody* part, const char* name) {
  for (SipHeader** h = part->headers; h && *h; ++h)
    if (strcasecmp((*h)->GetName(), name) == 0) return (*h)->GetValue();
  return nullptr;
}

// A null text counts as not containing the word, so header values can be passed in without a check
// of their own.
bool ContainsNoCase(const char* text, const char* what) { return text && strcasestr(text, what) != nullptr; }

}  // namespace

// The whole string has to match, so a type with parameters gives -1 just as an unknown or null one
// does. Callers take any value from 0 up as a code.
int RcsFtSession::ContentTypeCode(const char* type) {
  if (!type) return -1;
  for (const auto& t : kTypeCodes)
    if (strcasecmp(type, t.text) == 0) return t.code;
  return -1;
}

int RcsFtSession::CheckRange(uint64_t start, uint64_t end, uint64_t size) const {
  // Sizes and offsets are later cast to uint32_t, so a size of 4 GiB or more is refused here
  // before it could be cut.
  if (size >= (uint64_t{1} << 32)) return 0;
  if (size == 0) return start == 1 && end == 0 ? 1 : 0;  // an empty file: 1-0
  // Both ends are inclusive and count from 1. For a size of 1000, 1-1000 and 501-1000 pass, while
  // 0-1000, 501-500 and 501-1001 fail.
  return start >= 1 && start <= end && end <= size ? 1 : 0;
}

// ---------------------------------------------------------------------------
// Offer

char* RcsFtSession::GenerateSdpBody(int offer) {
  IMSSdpReleaseContainer(m_pLocalSdpContainer);
  if (!offer || !m_pDeviceRef || !m_pContentInfo || !m_pContentInfo->pFileInfo) return nullptr;
  const KRCS_FILE* file = m_pContentInfo->pFileInfo;
  char host[ZU_DPL_HOST_BUF_LEN] = {};
  const int kind = m_pDeviceRef->IMSDevGetLocalHost(IMS_RCS_FT, host);
  // Port 0 cannot be offered for a live channel, so it joins the failures tested together below.
  const unsigned port = m_pDeviceRef->GetMSRPPort() & 0xFFFFu;
  auto* record = static_cast<dmx_app_sdp_container_type*>(__malloc(sizeof(dmx_app_sdp_container_type)));
  if (!record) return nullptr;
  memset(record, 0, sizeof *record);
  auto* line = static_cast<dmx_app_sdp_media_line_type*>(__malloc(sizeof(dmx_app_sdp_media_line_type)));
  if (line) memset(line, 0, sizeof *line);
  // The line is hooked to the record before the combined check, so that a failure leaves one
  // record to release.
  record->mlines.media_array = line;
  if (!line || IMSSdpInitContainer(record, m_pDeviceRef, IMS_RCS_FT) != 1 || port == 0 || kind == 0) {
    IMSSdpReleaseContainer(record);
    return nullptr;
  }
  record->mlines.num_media_lines = 1;
  // A push is offered as sendonly and a pull as recvonly. ParseFileInfoFromSDPContainer on the
  // other side reads it the opposite way round.
  const uint8_t dir = m_MsrpIsSend ? DMX_SDP_DIR_SENDONLY : DMX_SDP_DIR_RECVONLY;
  record->sess_attr.dir = dir;  // as the medium's
  line->media.present = 1;
  line->media.kind = DMX_SDP_MEDIA_MESSAGE;
  line->media.port = static_cast<uint16_t>(port);
  line->media.port_flag = 1;
  line->media.protocol = DMX_SDP_PROTO_TCP_MSRP;
  line->direction.present = 1;
  line->direction.dir = dir;
  line->gen_attr.msrp_cema.valid = static_cast<uint8_t>(IsCEMASupported() ? 1 : 0);
  line->accept_types.present = line->accept_types.valid = 1;
  line->accept_types.count = 1;
  line->accept_types.codes[0] = DMX_SDP_CT_ANY;
  line->accept_wrapped_types.present = line->accept_wrapped_types.valid = 1;
  line->accept_wrapped_types.count = 1;
  line->accept_wrapped_types.codes[0] = DMX_SDP_CT_ANY;
  line->msrp_path.present = 1;
  __strlcpy(line->msrp_path.host, host, sizeof line->msrp_path.host);
  line->msrp_path.addr_type = kind == 1 ? DMX_SDP_ADDR_IPV4 : DMX_SDP_ADDR_IPV6;
  line->msrp_path.port = static_cast<uint16_t>(port);
  __strlcpy(line->msrp_path.transport, "tcp", sizeof line->msrp_path.transport);
  char* id = m_pDeviceRef->IMSDevGetUniqueMSRPSessionID();
  // Without an id the field stays empty from the memset. The id is copied and then goes back
  // through the device's own free function, not __free.
  if (id) __strlcpy(line->msrp_path.session_id, id, sizeof line->msrp_path.session_id);
  IMSDevice::IMSDevFreeSessionID(id);
  line->setup.present = 1;
  line->setup.role = DMX_SDP_SETUP_ACTIVE;  // the offerer opens the connection
  // Has to agree with the setup role just written, because RcsFtSession_CreateMSRPSession passes
  // it to RCSMedia_Open to decide who connects.
  m_bIsTcpActive = 1;
  auto* im = m_pConfigMgr ? static_cast<RCS_IM_CONFIG*>(m_pConfigMgr->RcsConfig_GetXMLConfigGroup(eAutoConfigIM))
                          : nullptr;
  line->max_size.present = 0;
  // A missing configuration group, or a limit of zero or below, gives 0.
  line->max_size.value = im && im->MaxSizeFileTr > 0 ? static_cast<uint32_t>(im->MaxSizeFileTr) : 0;
  dmx_app_sdp_file_attr_type& f = line->message_attr.file_attr;
  f.present = 1;
  f.num_of_file_selectors = 1;
  __strlcpy(f.selector.name, mFileInfo.GetFileName() ? mFileInfo.GetFileName() : file->pFileName,
            sizeof f.selector.name);
  // The file's own type; image/jpeg only when it has none.
  const int code = ContentTypeCode(file->pContentType);
  // A type from the table goes out as its code; another well-formed one, such as "video/mp4", goes
  // out as DMX_SDP_CT_UNKNOWN with its text. A malformed type ends in the last branch together
  // with a missing one.
  if (code >= 0) {
    f.selector.type_code = static_cast<uint8_t>(code);
  } else if (PlainMimeType(file->pContentType)) {
    f.selector.type_code = DMX_SDP_CT_UNKNOWN;
    __strlcpy(f.selector.type_text, file->pContentType, sizeof f.selector.type_text);
  } else {
    f.selector.type_code = DMX_SDP_CT_IMAGE_JPEG;
  }
  // A sender offers the length its file service holds. When asking for a file this side has no
  // complete copy to measure, so the size comes from the host's content info.
  const uint32_t size = m_MsrpIsSend ? mFileInfo.GetFileLength() : m_pContentInfo->iTotalSize;
  f.selector.size = size;
  // Each offer gets a fresh transfer id. RcsFtSession_CreateMSRPSession also takes its first
  // characters for the fallback name of a received file.
  KRCS_GenerateRandomId(m_szTransferId, 32);
  __strlcpy(f.transfer_id, m_szTransferId, sizeof f.transfer_id);
  f.transfer_id_flag = f.transfer_id_value = 1;
  // Sending: from the host's resume point. Asking for a file: from the end
  // of the partial this side holds of it, or from the start.
  uint32_t start = 0;
  if (m_MsrpIsSend) {
    start = file->iStartOffset;
  } else if (file->iStartOffset > 0) {
    // A nonzero iStartOffset from the host is just the request to resume; the offset used is the
    // size of the partial on disk. With no temporary name the partial counts as 0 bytes.
    char* temp = RCSMediaMsrp::TemporaryName(file->pFileName);
    const uint32_t partial = temp ? FT_FILEService::GetFileSizeInDisk(file->pFilePath, temp, ZU_IO_OPT_NOFOLLOW) : 0;
    __free(temp);
    // With 400 of 1000 bytes on disk, start is 400. A partial as large as the whole file or larger
    // cannot be continued, so start stays 0 and the file is asked for from the beginning.
    if (partial > 0 && partial < size) start = partial;
  }
  mFileInfo.SetStartoffset(start);
  // The step from 0-based to 1-based: start 400 of 1000 gives 401-1000, and an empty file gives
  // 1-0. The sum is made in 64 bits so that the largest 32-bit offset does not wrap to 0.
  f.start_offset = size == 0 ? 1 : start + uint64_t{1};
  f.end_offset = size;
  // Cleared first so that an offer without an icon does not keep the id of an earlier one. An id
  // is made just when there are icon bytes to go with it.
  m_szIconId[0] = '\0';
  const KRCS_CONTENT* icon = m_pContentInfo->pContent;
  if (m_pContentInfo->eContentType == KRCS_CONTENT_TYPE_FILE_AND_ICON && icon && icon->pByteArrayBuffer &&
      icon->iContentLen) {
    KRCS_GenerateRandomId(m_szIconId, 12);
    __strlcpy(f.icon_cid, m_szIconId, sizeof f.icon_cid);
  }
  char* text = IMSMsrpSdpText(record);
  if (!text) {
    IMSSdpReleaseContainer(record);
    return nullptr;
  }
  // The record becomes the session's local description only once its text exists; ConstructMsrpUrl
  // reads this side's path from it.
  m_pLocalSdpContainer = record;
  return text;
}

// ---------------------------------------------------------------------------
// Answer

dmx_app_sdp_container_type* RcsFtSession::GenerateContainer_fromRemote(int reply) {
  // Needs a peer record stored by ParseSdpBody. The direction and start offset used below are
  // session state, so ParseFileInfoFromSDPContainer has to run before this as well.
  if (!m_pRemoteSdpContainer || !m_pDeviceRef || !m_pRemoteSdpContainer->mlines.num_media_lines ||
      !m_pRemoteSdpContainer->mlines.media_array)
    return nullptr;
  const int behindNat = m_pSingoConfig ? m_pSingoConfig->IsUEBehindNAT(0) : 0;
  // A reply of 0 accepts and needs a real port. Any other value puts port 0 on the media line,
  // which in SDP refuses the stream, so a missing MSRP port is no failure then.
  const unsigned port = reply == 0 ? (m_pDeviceRef->GetMSRPPort() & 0xFFFFu) : 0;
  char host[ZU_DPL_HOST_BUF_LEN] = {};
  const int kind = m_pDeviceRef->IMSDevGetLocalHost(IMS_RCS_FT, host);
  auto* record = static_cast<dmx_app_sdp_container_type*>(__malloc(sizeof(dmx_app_sdp_container_type)));
  if (!record) return nullptr;
  memset(record, 0, sizeof *record);
  auto* line = static_cast<dmx_app_sdp_media_line_type*>(__malloc(sizeof(dmx_app_sdp_media_line_type)));
  record->mlines.media_array = line;
  if (!line || kind == 0 || (reply == 0 && port == 0) || IMSSdpInitContainer(record, m_pDeviceRef, IMS_RCS_FT) != 1) {
    IMSSdpReleaseContainer(record);
    return nullptr;
  }
  // The first (file) line only: the answer carries what is agreed on it.
  *line = m_pRemoteSdpContainer->mlines.media_array[0];
  // The whole line was copied from the offer, so fields not overwritten below, such as the file
  // selector and the transfer id, go back as the peer sent them.
  record->mlines.num_media_lines = 1;
  const uint8_t dir = m_MsrpIsSend ? DMX_SDP_DIR_SENDONLY : DMX_SDP_DIR_RECVONLY;
  line->direction.present = 1;
  line->direction.dir = dir;
  record->sess_attr.dir = dir;
  line->media.port = static_cast<uint16_t>(port);
  line->msrp_path.port = static_cast<uint16_t>(port);
  __strlcpy(line->msrp_path.host, host, sizeof line->msrp_path.host);
  line->msrp_path.addr_type = kind == 1 ? DMX_SDP_ADDR_IPV4 : DMX_SDP_ADDR_IPV6;
  __strlcpy(line->msrp_path.transport, "tcp", sizeof line->msrp_path.transport);
  // The copied connection data is the peer's address and must not go out as this side's.
  memset(&line->connection, 0, sizeof line->connection);
  dmx_app_sdp_file_attr_type& f = line->message_attr.file_attr;
  const uint64_t size = f.selector.size;
  // With 400 bytes already held of 1000 the answer says 401-1000. ParseFileInfoFromSDPContainer
  // sets the offset to 0 for a receive, so a resumed receive has to set it in mFileInfo after that
  // and before this call.
  f.start_offset = size == 0 ? 1 : uint64_t{mFileInfo.GetStartoffset()} + 1;
  f.end_offset = size;
  // The roles of RFC 4145: the answer takes the role the offer leaves.
  const uint8_t offered = line->setup.present ? line->setup.role : static_cast<uint8_t>(DMX_SDP_SETUP_NOT_SET);
  uint8_t role = DMX_SDP_SETUP_PASSIVE;
  uint32_t active = 0;
  // An offer without a setup attribute is passed on as not set. If no role can be agreed there is
  // no answer at all.
  if (IMSSdpAnswerRole(offered, behindNat, &role, &active) != 1) {
    IMSSdpReleaseContainer(record);
    return nullptr;
  }
  line->setup.present = 1;
  line->setup.role = role;
  // A refusal opens no connection, so it leaves the session's connection role as it was.
  if (reply == 0) m_bIsTcpActive = active;
  auto* im = m_pConfigMgr ? static_cast<RCS_IM_CONFIG*>(m_pConfigMgr->RcsConfig_GetXMLConfigGroup(eAutoConfigIM))
                          : nullptr;
  line->max_size.present = 0;
  line->max_size.value = im && im->MaxSizeFileTr > 0 ? static_cast<uint32_t>(im->MaxSizeFileTr) : 0;
  line->gen_attr.msrp_cema.valid = static_cast<uint8_t>(IsCEMASupported() ? 1 : 0);
  // The record is handed to the caller and m_pLocalSdpContainer is not touched. For an accept it
  // has to end up there before the channel is created, or the local URL comes out empty.
  return record;
}

char* RcsFtSession::GenerateSdpBodyFromContainer(const dmx_app_sdp_container_type* record) {
  return IMSMsrpSdpText(record);
}

// ---------------------------------------------------------------------------
// Reading SDP

int RcsFtSession::ParseSdpBody(const char* sdp) {
  if (!sdp) return 0;
  const size_t length = strlen(sdp);
  // The parser's text record holds a 16-bit length, so a longer body would be cut by the cast
  // below.
  if (length == 0 || length > 0xFFFF) return 0;
  auto* record = static_cast<dmx_app_sdp_container_type*>(__malloc(sizeof(dmx_app_sdp_container_type)));
  if (!record) return 0;
  memset(record, 0, sizeof *record);
  dmx_app_sdp_text_type in{sdp, static_cast<uint16_t>(length)};
  if (dmx_app_oa_parse_sdp(record, &in) != DMX_SDP_OK) {
    __free(record);
    return 0;
  }
  const dmx_app_sdp_media_line_type* line = record->mlines.num_media_lines ? record->mlines.media_array : nullptr;
  // Port 0 on the media line is a refused stream. The path's host, port and session id are the
  // pieces ConstructMsrpUrl needs for the remote URL, so a line without them could not be
  // connected.
  const bool usable = line && line->media.kind == DMX_SDP_MEDIA_MESSAGE &&
                      line->media.protocol == DMX_SDP_PROTO_TCP_MSRP && line->media.port != 0 &&
                      line->msrp_path.host[0] && line->msrp_path.port != 0 && line->msrp_path.session_id[0];
  if (!usable) {
    FT_LOG(ZU_LOG_ALERT, "<RcsFtSession> the peer's SDP has no usable MSRP line");
    IMSSdpReleaseContainer(record);
    return 0;
  }
  // The earlier peer record is replaced only after the new one has passed, so a bad body leaves
  // the session with what it had.
  IMSSdpReleaseContainer(m_pRemoteSdpContainer);
  m_pRemoteSdpContainer = record;
  return 1;
}

// Reads the first media line of the stored record and sets the direction, session type, sizes and
// offset from it. A return of 0 becomes a 488 in HandleMultipartMessage.
int RcsFtSession::ParseFileInfoFromSDPContainer() {
  const dmx_app_sdp_container_type* c = m_pRemoteSdpContainer;
  if (!c || !c->mlines.num_media_lines || !c->mlines.media_array) return 0;
  const dmx_app_sdp_media_line_type& line = c->mlines.media_array[0];
  const dmx_app_sdp_file_attr_type& f = line.message_attr.file_attr;
  if (f.num_of_file_selectors < 1 || !f.selector.name[0]) return 0;
  // With holdconn the peer asks for no connection to be set up for now, so no file could move.
  if (line.setup.present && line.setup.role == DMX_SDP_SETUP_HOLDCONN) return 0;
  const uint64_t size = f.selector.size;
  // No a=file-range is the whole file; "*" runs to the end; a range from
  // 0 is refused.
  const bool ranged = f.start_offset != 0 || f.end_offset != 0;
  // For a size of 1000, no range gives 1-1000, and a start of 501 with end 0 gives 501-1000. An
  // empty file without a range becomes 1-0, the form CheckRange accepts for it.
  const uint64_t start = ranged ? f.start_offset : 1;
  const uint64_t end = ranged && f.end_offset ? f.end_offset : size;
  if (CheckRange(start, end, size) != 1) {
    FT_LOG(ZU_LOG_ALERT, "<RcsFtSession> the offer's file range does not fit its size");
    return 0;
  }
  // Who sends: a peer that only receives asks this side for a file.
  const uint8_t dir = line.direction.present ? line.direction.dir : c->sess_attr.dir;
  // Just recvonly makes this side the sender; sendonly, sendrecv or an unset direction makes it
  // the receiver. The medium's own direction goes before the session-wide one.
  m_MsrpIsSend = dir == DMX_SDP_DIR_RECVONLY ? 1 : 0;
  // The isfocus parameter in Contact marks a conference focus, so the transfer belongs to a group.
  const bool group = m_pComponent && ContainsNoCase(m_pComponent->GetHeaderValue("Contact", 0, 0), "isfocus");
  m_strSessionInfo.eSessionType = m_MsrpIsSend ? (group ? KRCS_SESSION_TYPE_GROUP_FT_SEND : KRCS_SESSION_TYPE_FT_SEND)
                                               : (group ? KRCS_SESSION_TYPE_GROUP_FT_RECEIVE : KRCS_SESSION_TYPE_FT_RECEIVE);
  // A file asked of this side is named by its plain name only.
  if (m_MsrpIsSend && !FT_FILEService::IsSafeReceivedName(f.selector.name)) {
    FT_LOG(ZU_LOG_ALERT, "<RcsFtSession> a pull offer names no plain file");
    return 0;
  }
  __strlcpy(m_szTransferId, f.transfer_id, sizeof m_szTransferId);
  // A range that starts at 501 means 500 bytes are skipped. CheckRange has kept start within a
  // size below 2^32, so the cast loses nothing.
  const uint32_t offset = size == 0 ? 0 : static_cast<uint32_t>(start - 1);
  mFileInfo.SetFileTotalSize(static_cast<uint32_t>(size));
  // A sender takes the offered start at once. A receiver begins at 0 here, and the offered offset
  // goes into a newly made KRCS_FILE for the host to see.
  mFileInfo.SetStartoffset(m_MsrpIsSend ? offset : 0);
  if (!m_pContentInfo) m_pContentInfo = krcs_records::AllocZeroed<KRCS_CONTENT_INFO>();
  if (!m_pContentInfo) return 0;
  // An existing file record is kept as it is; its name, path and type are filled from the offer
  // only when there was none.
  if (!m_pContentInfo->pFileInfo) {
    auto* file = krcs_records::AllocZeroed<KRCS_FILE>();
    if (!file) return 0;
    // Attached before its strings are filled, so an early return leaves it owned by m_pContentInfo
    // and not lost.
    m_pContentInfo->pFileInfo = file;
    file->pFileName = __strdup(f.selector.name);
    file->pFilePath = __strdup(RCSMediaMsrp::kDefaultDownloadPath);
    // The selector's own text goes before its code. A type that is in neither form, or is not a
    // plain MIME type, leaves pContentType null.
    const char* type = f.selector.type_text[0] ? f.selector.type_text : nullptr;
    for (const auto& t : kTypeCodes)
      if (!type && f.selector.type_code == t.code) type = t.text;
    if (type && PlainMimeType(type)) file->pContentType = __strdup(type);
    if (f.transfer_id[0] && !IMSHasControl(f.transfer_id)) file->pTransferID = __strdup(f.transfer_id);
    file->iStartOffset = offset;
    if (!file->pFileName || !file->pFilePath) return 0;
  }
  // On a first INVITE the icon is not attached yet, so this gives a plain file;
  // HandleMultipartMessage sets the type again once it has stored the icon.
  m_pContentInfo->eContentType = f.icon_cid[0] && m_pContentInfo->pContent ? KRCS_CONTENT_TYPE_FILE_AND_ICON
                                                                            : KRCS_CONTENT_TYPE_FILE;
  m_pContentInfo->iTotalSize = static_cast<uint32_t>(size);
  // For 1000 bytes from offset 500, 500 remain.
  m_pContentInfo->iTotalSizeRemaining = static_cast<uint32_t>(size - offset);
  return 1;
}

// ---------------------------------------------------------------------------
// Multipart body and the CPIM part

int RcsFtSession::HandleMultipartMessage(const char* body, unsigned length, const char* contentType) {
  // Returns 0 when the body is taken, otherwise the SIP status to refuse with: 488 for SDP that
  // does not fit, 500 when memory runs out, 480 for the rest.
  if (!m_pComponent || !body) return 480;
  (void)contentType;
  SipMultipartMessageBody* parts = m_pComponent->GetMultiPartContent(0, body, length);
  if (!parts) return 480;
  int sdps = 0;
  bool cpimSeen = false, iconSeen = false;
  KRCS_CONTENT* icon = nullptr;
  int refusal = 0;
  // The first refusal ends the walk, and the continue statements in the icon branch rely on this
  // test to leave the loop.
  for (SipMultipartMessageBody* p = parts; p && refusal == 0; p = p->next) {
    const char* type = PartHeader(p, "Content-Type");
    if (!type || !p->body) continue;
    if (ContainsNoCase(type, "application/vnd.gsma.rcs-ft-http+xml")) {
      refusal = 480;  // file transfer over HTTP is not taken
    } else if (ContainsNoCase(type, "application/sdp")) {
      // The count is tested first, so a second SDP part is refused without being parsed and does
      // not replace the first one's record.
      if (++sdps > 1 || ParseSdpBody(p->body) != 1) refusal = 488;
    } else if (ContainsNoCase(type, "message/cpim")) {
      // A CPIM part without an imdn.Message-ID is refused.
      if (ParsingCPIMHeader(p->body, p->length) != 1) refusal = 480;
      cpimSeen = true;
    } else if (ContainsNoCase(type, "image/") && !iconSeen) {
      // Set before the icon is checked, so one image part at most is examined and later ones are
      // passed over.
      iconSeen = true;
      unsigned n = p->length;
      // The part's own Content-Length says where the icon ends; without it
      // the line end before the delimiter is what was added.
      const char* declared = PartHeader(p, "Content-Length");
      if (declared) {
        char* end = nullptr;
        unsigned long v = strtoul(declared, &end, 10);
        // "1200" in a part of 1208 bytes keeps 1200. Trailing text, as in "12x", or a length
        // beyond the part refuses the message, which keeps the memcpy below within the body.
        if (!end || *end != '\0' || v > n) {
          refusal = 480;
          continue;
        }
        n = static_cast<unsigned>(v);
      } else if (n >= 8 && memcmp(p->body + n - 8, "\r\n\r\n", 4) == 0) {
        n -= 8;
      }
      // Bounds the allocation, and takes the type only without parameters: "image/png" passes and
      // "image/png; name=x" is refused.
      if (n > kMaxBody || !PlainMimeType(type)) {
        refusal = 480;
        continue;
      }
      icon = krcs_records::AllocZeroed<KRCS_CONTENT>();
      if (!icon) {
        refusal = 500;
        continue;
      }
      icon->pContentType = __strdup(type);
      icon->iContentLen = n;
      // An empty icon still gets a one-byte block, so a null pointer here can mean nothing but a
      // failed allocation.
      icon->pByteArrayBuffer = static_cast<uint8_t*>(__malloc(n ? n : 1));
      if (!icon->pContentType || !icon->pByteArrayBuffer) {
        refusal = 500;
        continue;
      }
      memcpy(icon->pByteArrayBuffer, p->body, n);
    }
  }
  if (refusal == 0 && sdps == 0) refusal = 480;
  // SDP alone is not enough: a CPIM part or an icon has to come with it.
  if (refusal == 0 && !cpimSeen && !iconSeen) refusal = 480;
  // Runs after the walk so that the order of the parts does not matter. Its success also
  // guarantees that m_pContentInfo and the peer's first media line exist, which the icon step
  // below uses unchecked.
  if (refusal == 0 && ParseFileInfoFromSDPContainer() != 1) refusal = 488;
  if (refusal == 0 && icon) {
    // Ownership of the icon moves to m_pContentInfo, which gives up its old content first. The
    // local pointer is cleared so that the final KRCS_FreeContent does not free the stored icon.
    KRCS_FreeContent(m_pContentInfo->pContent);
    m_pContentInfo->pContent = icon;
    icon = nullptr;
    const dmx_app_sdp_media_line_type& line = m_pRemoteSdpContainer->mlines.media_array[0];
    // The icon counts as the file's preview only if the selector named an icon id; otherwise it is
    // stored but the content stays a plain file.
    m_pContentInfo->eContentType =
        line.message_attr.file_attr.icon_cid[0] ? KRCS_CONTENT_TYPE_FILE_AND_ICON : KRCS_CONTENT_TYPE_FILE;
  }
  // Frees an icon that was read, perhaps half filled, before the message was refused.
  KRCS_FreeContent(icon);
  return refusal;
}

// With a null imdnXml this makes the CPIM part that asks for a delivery notification; with XML it
// makes the notification itself, wrapped as a message/imdn+xml body. It returns nullptr unless
// this is a CPM file-transfer session with both URIs known.
char* RcsFtSession::GenerateCpimString(const char* imdnXml) {
  if (!m_pConfigMgr || m_eSessionType != SESSION_TYPE_CPM_FT || !m_pRemoteUri || !m_pLocalUri) return nullptr;
  CPIMParser parser;
  if (parser.CPIMParser_Init() != 0) return nullptr;
  // The notification names this side by its public identity, never by the
  // private one.
  const std::string own = IMSUriOfNameAddr(m_pConfigMgr->m_stAppConfigParams.m_arrSipPublicUserId, kTextSize);
  // A public GRUU comes first in either case; the configured public identity is used just for a
  // notification, and m_pLocalUri is the last resort. The pointer may refer into own, so that
  // string has to live until the header is set.
  const char* from = m_pLocalPublicGruu && m_pLocalPublicGruu[0] ? m_pLocalPublicGruu
                     : imdnXml && !own.empty()                    ? own.c_str()
                                                                  : m_pLocalUri;
  const char* to = m_pRemoteGruu && m_pRemoteGruu[0] ? m_pRemoteGruu : m_pRemoteUri;
  parser.CPIMParser_SetCPIMHeader("From", from, nullptr);
  parser.CPIMParser_SetCPIMHeader("To", to, nullptr);
  parser.CPIMParser_SetImdnNs();
  // This overwrites the field where ParsingCPIMHeader stored the received id, so a notification's
  // XML must already contain that id when it is passed in.
  KRCS_GenerateRandomId(m_pCpimMessageID, 8);
  parser.CPIMParser_SetImdnNsHeader("Message-ID", m_pCpimMessageID);
  char date[300] = {};
  // The header is left out when no date can be made; the message is built without it.
  if (IMSDevice::IMSDeviceCalculateDateTime(date) == 1) parser.CPIMParser_SetCPIMHeader("DateTime", date, nullptr);
  if (!imdnXml) {
    parser.CPIMParser_SetImdnNsHeader("Disposition-Notification", "positive-delivery");
  } else {
    // Content-Length has to be the byte count of the XML, and the same number goes to
    // CPIMParser_SetMimeBody.
    const size_t length = strlen(imdnXml);
    char lengthText[24];
    snprintf(lengthText, sizeof lengthText, "%zu", length);
    parser.CPIMParser_InitMimeBody();
    parser.CPIMParser_SetMimeHeader("Content-Type", "message/imdn+xml", 0);
    parser.CPIMParser_SetMimeHeader("Content-Disposition", "notification", 0);
    parser.CPIMParser_SetMimeHeader("Content-Length", lengthText, 0);
    if (length > kMaxBody || parser.CPIMParser_SetMimeBody(imdnXml, static_cast<unsigned>(length), 0) != 0) {
      parser.CPIMParser_Reset();
      return nullptr;
    }
  }
  char* text = nullptr;
  unsigned size = 0;
  const int r = parser.CPIMParser_GenerateCPIMString(&text, &size);
  // The block is the caller's, NUL-terminated within its size.
  if ((r != 0 && r != 9) || !text || size == 0) {
    // Text that came with a failing result is freed here, so the caller gets either a usable block
    // or nullptr.
    __free(text);
    text = nullptr;
  }
  parser.CPIMParser_Reset();
  return text;
}

// Stores which notifications the peer asked for and the id they must refer to. It returns 0 when
// there is no imdn.Message-ID, which makes HandleMultipartMessage refuse the INVITE.
int RcsFtSession::ParsingCPIMHeader(const char* cpim, unsigned length) {
  if (!cpim) return 0;
  // The copy ends at the given length or at the first NUL, so the part does not need to be
  // terminated.
  const std::string text(cpim, strnlen(cpim, length));
  // Cleared first, then built as bits: 1 for positive and 2 for negative delivery, so a header
  // that asks for both gives 3.
  m_cfg_NotificationType = 0;
  if (text.find("positive-delivery") != std::string::npos) m_cfg_NotificationType |= 1;
  if (text.find("negative-delivery") != std::string::npos) m_cfg_NotificationType |= 2;
  const size_t at = text.find("imdn.Message-ID");
  if (at == std::string::npos) return 0;
  const size_t space = text.find(' ', at);
  if (space == std::string::npos) return 1;
  // The value runs from after the first space to the line end, or to the end of the text:
  // "imdn.Message-ID: Abc12" gives "Abc12".
  size_t end = text.find_first_of("\r\n", space + 1);
  if (end == std::string::npos) end = text.size();
  const std::string id = text.substr(space + 1, end - space - 1);
  __strlcpy(m_pCpimMessageID, id.c_str(), sizeof m_pCpimMessageID);
  return 1;
}

// ---------------------------------------------------------------------------
// MSRP channel

void RcsFtSession::ConstructMsrpUrl(char* url, int isLocal) {
  // The buffer must hold kTextSize bytes. An empty string is the failure result, and
  // RcsFtSession_CreateMSRPSession tests for it.
  if (!url) return;
  url[0] = '\0';
  const dmx_app_sdp_container_type* c = isLocal == 1 ? m_pLocalSdpContainer : m_pRemoteSdpContainer;
  if (!c || !c->mlines.num_media_lines || !c->mlines.media_array) return;
  const dmx_app_sdp_msrp_path_type& path = c->mlines.media_array[0].msrp_path;
  // An IPv6 host needs brackets, or its colons could not be told from the one before the port.
  const bool v6 = path.addr_type == DMX_SDP_ADDR_IPV6;
  // The transport is named, as the path attribute carries it.
  snprintf(url, kTextSize, v6 ? "msrp://[%s]:%u/%s;tcp" : "msrp://%s:%u/%s;tcp", path.host,
           static_cast<unsigned>(path.port), path.session_id);
}

uint32_t RcsFtSession::FileTotal() const {
  // A sender's total is the length its file service holds; a receiver's is the size the SDP
  // announced.
  return m_MsrpIsSend ? mFileInfo.GetFileLength() : mFileInfo.GetFileTotalSize();
}

uint32_t RcsFtSession::BytesInFile() const {
  if (!m_pMediaTrans) return mFileInfo.GetStartoffset();
  // The channel counts just the bytes moved in this session, so the start offset is added: 400
  // held plus 600 received make 1000, which can then equal FileTotal.
  FT_FILEService& f = m_pMediaTrans->FileInfo();
  const uint64_t moved = m_MsrpIsSend ? f.mSent : f.mReceived;
  const uint64_t bytes = moved + f.GetStartoffset();
  // Limited and not wrapped, since a wrapped sum could by chance look like a finished file.
  return bytes > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(bytes);
}

int RcsFtSession::RcsFtSession_CreateMSRPSession() {
  // This 0 looks like a failure to MsrpTimerCallback, which then ends the session, so the send
  // timer must not be started again once a channel exists.
  if (m_pMediaTrans) return 0;  // one channel per session
  char local[kTextSize];
  char remote[kTextSize];
  ConstructMsrpUrl(local, 1);
  ConstructMsrpUrl(remote, 0);
  if (!local[0] || !remote[0]) return 0;
  m_pMediaTrans = IMS_NEW(TYMEMLOG_CAT_FT, RCSMediaMsrp);
  if (!m_pMediaTrans) return 0;
  // From here on a failed step leaves the channel in m_pMediaTrans; it is not deleted in this
  // method, and rcsFtSession_CloseMsrp goes on to ReleaseMedia.
  if (m_pMediaTrans->RCSMedia_Init(RCS_MEDIA_FILE_TPT, nullptr, 0, this, m_pDeviceRef, this) != RCS_MEDIA_SUCCESS)
    return 0;
  m_pMediaTrans->RCSMedia_SetLocalURL(local);
  m_pMediaTrans->RCSMedia_SetRemoteURL(remote);
  if (!m_MsrpIsSend) {
    // The file is written into the accept's directory (or the one a pull
    // named), continuing this side's partial when the answer resumes it.
    const char* dir = mFileInfo.GetFilePath();
    const char* name = mFileInfo.GetFileName();
    // At most the first 8 characters of the transfer id go into the fallback name, and strnlen
    // keeps a shorter id from being read past its end.
    const std::string fallback = std::string("file-") + std::string(m_szTransferId, strnlen(m_szTransferId, 8));
    if (!dir || !name || m_pMediaTrans->RCSMedia_SetDefaultFilePath(const_cast<char*>(dir)) != RCS_MEDIA_SUCCESS ||
        m_pMediaTrans->RCSMedia_SaveFileResumable(name, mFileInfo.GetFileTotalSize(), fallback.c_str(), !m_bResume) !=
            RCS_MEDIA_SUCCESS) {
      FT_LOG(ZU_LOG_ALERT, "<RcsFtSession> the received file cannot be kept");
      return 0;
    }
    // The answer has already told the peer where to start. If 400 was agreed and the partial now
    // holds 300 bytes, the peer's data would land in the wrong place.
    if (m_pMediaTrans->FileInfo().GetStartoffset() != mFileInfo.GetStartoffset()) {
      FT_LOG(ZU_LOG_ALERT, "<RcsFtSession> the file would be continued at another offset than agreed");
      return 0;
    }
  }
  // With CEMA on both sides the connection goes to the peer's c= address
  // and m= port; the paths still name its a=path.
  const dmx_app_sdp_media_line_type* mine =
      m_pLocalSdpContainer && m_pLocalSdpContainer->mlines.num_media_lines ? m_pLocalSdpContainer->mlines.media_array
                                                                           : nullptr;
  // Not null here: a non-empty remote URL could only be built from a peer record with a media
  // line.
  const dmx_app_sdp_media_line_type* peer = m_pRemoteSdpContainer->mlines.media_array;
  // The dial address matters just for the side that opens the connection. If any of these
  // conditions fails, the channel is left with the URL of the peer's path.
  if (m_bIsTcpActive && IsCEMASupported() && mine && mine->gen_attr.msrp_cema.valid && peer->gen_attr.msrp_cema.valid &&
      peer->connection.present && peer->connection.address.addr[0] && peer->media.port != 0) {
    char dial[kTextSize];
    const bool v6 = peer->connection.address.addr_type == DMX_SDP_ADDR_IPV6;
    snprintf(dial, sizeof dial, v6 ? "[%s]:%u" : "%s:%u", peer->connection.address.addr,
             static_cast<unsigned>(peer->media.port));
    m_pMediaTrans->RCSMedia_SetConnectAddress(dial);
  }
  // Comes last, since the URLs, the receiving file and the dial address have to be set before data
  // can arrive.
  if (m_pMediaTrans->RCSMedia_Open(m_bIsTcpActive ? 1 : 0, IMS_RCS_FT) != RCS_MEDIA_SUCCESS) {
    FT_LOG(ZU_LOG_ALERT, "<RcsFtSession> the MSRP channel did not open");
    return 0;
  }
  return 1;
}

void RcsFtSession::MsrpTimerCallback(int, unsigned timerId, void* data) {
  auto* self = static_cast<RcsFtSession*>(data);
  if (!self) return;
  // One callback serves both timer ids. The send timer creates the channel, and a failure there is
  // reported to the host before the session ends; the end timer just ends the session.
  if (timerId == kMsrpSendTimerId) {
    if (self->RcsFtSession_CreateMSRPSession() != 1) {
      self->TransferError(kErrorTransfer);
      self->Terminate();
    }
  } else if (timerId == kMsrpEndTimerId) {
    self->Terminate();
  }
}

void RcsFtSession::StartMsrpSendTimer() {
  if (!m_pMSRPSendTimer) {
    m_pMSRPSendTimer = IMS_NEW(TYMEMLOG_CAT_FT, MafTimer, 0, 0);
    if (!m_pMSRPSendTimer) {
      FT_LOG(ZU_LOG_ALERT, "<RcsFtSession> no memory for the MSRP send timer");
      Terminate();
      return;
    }
    // The timer holds a plain pointer to this session, so it must be stopped before the session
    // goes away; rcsFtSession_CloseMsrp does that.
    m_pMSRPSendTimer->SetMafTimerCallBackData(&RcsFtSession::MsrpTimerCallback, this);
  }
  // The timer object is reused, and stopping it first makes a repeated call restart the delay.
  m_pMSRPSendTimer->StopTimer();
  m_pMSRPSendTimer->SetTimerID(kMsrpSendTimerId);
  m_pMSRPSendTimer->StartTimer(kMsrpSendDelayMs);
}

void RcsFtSession::rcsFtSession_CloseMsrp() {
  // The timer goes before the media, because a late callback would find no channel and create a
  // new one on a session that is closing.
  if (m_pMSRPSendTimer) {
    m_pMSRPSendTimer->StopTimer();
    IMS_TrackDelete(TYMEMLOG_CAT_FT, m_pMSRPSendTimer);
    m_pMSRPSendTimer = nullptr;
  }
  ReleaseMedia();
}

void RcsFtSession::TransferError(KRCS_ERROR code) {
  // This only informs the host. It does not end the session, so the callers here follow it with
  // Terminate.
  if (m_pFtSessionListenerRef && m_pFtSessionListenerRef->pHandleTransferErrorFn)
    m_pFtSessionListenerRef->pHandleTransferErrorFn(m_pHandle, m_ListenterHandleRef, code, 0);
}

void RcsFtSession::StartFileSend() {
  if (!m_pMediaTrans || m_bSendStarted) return;
  // Set before the checks, so the file is started at most once and a failed attempt is not
  // repeated by a later event.
  m_bSendStarted = true;
  // The file must still be the one offered: one that changed size since
  // would send other bytes than the peer agreed to take.
  if (FT_FILEService::GetFileSizeInDisk(mFileInfo.GetFilePath(), mFileInfo.GetFileName()) != mFileInfo.GetFileLength()) {
    FT_LOG(ZU_LOG_ALERT, "<RcsFtSession> the file changed size since it was offered");
    TransferError(kErrorFile);
    Terminate();
    return;
  }
  // Falls back to image/jpeg, the same type GenerateSdpBody offers for a file that has none.
  const char* type = GetFileType();
  char id[sizeof m_sMessageID] = {};
  unsigned idLength = 10;
  const int r = m_pMediaTrans->RCSMedia_SendFile(RCS_MEDIA_PRIORITY_NORMAL, mFileInfo.GetFilePath(),
                                                 mFileInfo.GetFileName(), type && type[0] ? type : "image/jpeg", id,
                                                 &idLength, mFileInfo.GetStartoffset(), nullptr);
  if (r != RCS_MEDIA_SUCCESS) {
    FT_LOG(ZU_LOG_ALERT, "<RcsFtSession> the file cannot be sent [%d]", r);
    TransferError(kErrorFile);
    Terminate();
    return;
  }
  __strlcpy(m_sMessageID, id, sizeof m_sMessageID);
}

void RcsFtSession::HandleMediaEvent(RCS_MEDIA_DATA* data) {
  if (!data) return;
  // The listener and each of its functions may be missing, so both are tested before every call;
  // the session's own steps go on without them.
  KRCS_FT_SESSION_LISTENER* host = m_pFtSessionListenerRef;
  switch (data->nEventID) {
    case eRCS_MEDIA_EVT_STATE_CHANGED:
      if (data->eMediaState == RCS_MEDIA_CONNECTED) {
        if (host && host->pHandleSessionEstablishedFn) host->pHandleSessionEstablishedFn(m_pHandle, m_ListenterHandleRef);
        // A listening sender's connection may come up before the ACK:
        // the bytes then start once the dialog is up.
        m_bMediaUp = true;
        // Both the media and the dialog have to be up. If the dialog is late, m_bMediaUp records
        // that the channel is ready and the file is not started from this event.
        if (m_MsrpIsSend && GetSessionState() == IMS_RCS_SESSION_CONNECTED) StartFileSend();
      } else if (data->eMediaState == RCS_MEDIA_FAIL_TO_CONNECT) {
        TransferError(kErrorTransfer);
        Terminate();
      }
      break;
    case eRCS_MEDIA_EVT_OUTGOING_CANCELLED:
      Terminate();
      break;
    case eRCS_MEDIA_EVT_NETWORK_ERR_EV:
    case eRCS_MEDIA_EVT_FILE_RECV_TERMINATED:
      // Short, cut, refused or unwritable: the partial stays for a resume,
      // and no delivered notification goes out.
      if (!m_bMediaDone) TransferError(kErrorTransfer);
      Terminate();
      break;
    case eRCS_MEDIA_EVT_FILE_SEND_DONE:
      // The event alone does not count as success: the file is done only if the start offset plus
      // the bytes sent equals the total, and only then is the host told.
      m_bMediaDone = BytesInFile() == FileTotal();
      if (m_pContentInfo) m_pContentInfo->iTotalSizeRemaining = FileTotal() - BytesInFile();
      if (m_bMediaDone && host && host->pHandleFileTransferedFn)
        host->pHandleFileTransferedFn(m_pHandle, m_ListenterHandleRef, m_pContentInfo);
      Terminate();
      break;
    case eRCS_MEDIA_EVT_FILE_RECV_DONE: {
      // Kept before the size check, so the id of the peer's message is known even when the file
      // proves incomplete.
      __strlcpy(m_sMessageID, data->szMessageId, sizeof m_sMessageID);
      m_bMediaDone = BytesInFile() == FileTotal();
      if (!m_bMediaDone) {
        TransferError(kErrorTransfer);
        Terminate();
        break;
      }
      // The host learns the name the file was kept under.
      const char* kept = m_pMediaTrans ? m_pMediaTrans->FileInfo().GetFileName() : nullptr;
      if (kept && m_pContentInfo && m_pContentInfo->pFileInfo) {
        char* copy = __strdup(kept);
        if (copy) {
          // The old name is freed only once the copy exists, so the host still gets a valid name
          // when memory runs out.
          __free(m_pContentInfo->pFileInfo->pFileName);
          m_pContentInfo->pFileInfo->pFileName = copy;
        }
      }
      if (m_pContentInfo) m_pContentInfo->iTotalSizeRemaining = 0;
      if (host && host->pHandleFileTransferedFn)
        host->pHandleFileTransferedFn(m_pHandle, m_ListenterHandleRef, m_pContentInfo);
      // Unlike a finished send, a complete receive does not end the session here. m_bMediaDone is
      // set, so a connection that closes afterwards raises no error.
      break;
    }
    case eRCS_MEDIA_EVT_PROGRESS_STATUS:
      if (m_pContentInfo) {
        // The channel counts from the start offset: the bytes the file holds.
        const uint32_t total = FileTotal();
        // Limited to the total so that the subtraction below cannot wrap: 1200 reported for a file
        // of 1000 leaves 0 remaining.
        const uint32_t bytes = data->nLength < total ? data->nLength : total;
        // A receiver's total was already set from the offer by ParseFileInfoFromSDPContainer; the
        // sender's comes from its file.
        if (m_MsrpIsSend) m_pContentInfo->iTotalSize = total;
        m_pContentInfo->iTotalSizeRemaining = total - bytes;
        if (host && host->pHandleTransferProgressFn)
          host->pHandleTransferProgressFn(m_pHandle, m_ListenterHandleRef, m_pContentInfo);
      }
      break;
    default:
      break;
  }
}
