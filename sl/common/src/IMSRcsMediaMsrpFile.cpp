// The file kind of the MSRP media channel: the send loop that cuts a file
// into chunks (with an optional CPIM header in front and a tail after it),
// and the receive into a file of the download directory, with resume.
#include <stdio.h>

#include "IMSRcsMediaMsrp.h"
#include "vanplat.h"

#define MEDIA_LOG(level, ...) zuLogModuleEventSimple(level, ZU_MOD_RCS, __FILE__, __LINE__, __VA_ARGS__)

namespace {

// Set while a send loop runs anywhere in the process: a listener called
// from the loop, or a callback delivered during it, must not start another
// pass. Only the platform task touches it.
bool s_bLoopworking = false;

constexpr const char* kCpimType = "message/CPIM";
constexpr const char* kTempPrefix = ".";
constexpr const char* kTempSuffix = ".part";

// n characters of letters and digits into out, NUL-terminated; the first
// is a letter, so an id never equals the decimal id of an empty SEND.
void RandomId(char* out, unsigned n) {
  static const char kSet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  for (unsigned i = 0; i < n; ++i) out[i] = kSet[zuDplRandomBelow(i == 0 ? 52 : sizeof kSet - 1)];
  out[n] = '\0';
}

void TimeText(const ZuJulianTime& t, char* out, size_t size) {
  snprintf(out, size, "%04d-%02d-%02d %02d:%02d:%02d", (t.iYear + 1900) % 10000, (t.iMonth + 1) % 100,
           t.iDay % 100, t.iHour % 100, t.iMinute % 100, t.iSecond % 100);
}

}  // namespace

char* RCSMediaMsrp::TemporaryName(const char* name) {
  if (!name) return nullptr;
  size_t a = __strlen(kTempPrefix), b = __strlen(name), c = __strlen(kTempSuffix);
  auto* out = static_cast<char*>(__malloc(a + b + c + 1));
  if (!out) return nullptr;
  __memcpy(out, kTempPrefix, a);
  __memcpy(out + a, name, b);
  __memcpy(out + a + b, kTempSuffix, c + 1);
  return out;
}

bool RCSMediaMsrp::EnsureBuffer() {
  if (m_pBuf) return true;
  m_pBuf = static_cast<char*>(__malloc(kBufferSize));
  if (!m_pBuf) return false;
  m_sizeofpBuf = kBufferSize;
  m_bOwnBuf = true;
  return true;
}

void RCSMediaMsrp::Update_SessionProgressState(uint32_t bytes) {
  if (!m_pListener) return;
  RCS_MEDIA_DATA d;
  InitData(d, eRCS_MEDIA_EVT_PROGRESS_STATUS, nullptr);
  d.nLength = bytes;
  Notify(d);
}

// ---------------------------------------------------------------------------
// Sending

int RCSMediaMsrp::RCSMedia_SendFile(RCS_MEDIA_PRIORITY, const char* path, const char* name,
                                    const char* contentType, char* messageIdOut, unsigned* messageIdOutLength,
                                    unsigned startOffset, char* cpimHeader) {
  if (!path || !name) return RCS_MEDIA_FAILURE;
  if (mFileInfo.IsOpen()) return RCS_MEDIA_FAILURE;  // one transfer at a time
  // The size is the file's own, whatever a session set before.
  mFileInfo.SetFileSize(0);
  if (mFileInfo.Open(path, name, OPEN_READ_BINARY) != 0) return RCS_MEDIA_FAILURE;
  const uint32_t size = mFileInfo.GetFileSize();
  if (startOffset > size) {
    MEDIA_LOG(ZU_LOG_ALERT, "<RCSMediaMsrp> SendFile: offset [%u] beyond the file [%u]", startOffset, size);
    mFileInfo.Close();
    return RCS_MEDIA_FAILURE;
  }
  mFileInfo.SetStartoffset(startOffset);
  mFileInfo.mSent = 0;
  if (startOffset != 0) {
    mFileInfo.Seek(startOffset, ZU_IO_SEEK_START);
    mFileInfo.SetTargetSize(size - startOffset);
  }
  if (!EnsureBuffer()) MEDIA_LOG(ZU_LOG_ALERT, "<RCSMediaMsrp> SendFile: no memory for the chunk buffer");
  m_nCpimHdrLen = m_nCpimTailLen = 0;
  __free(m_pCpimHeader);
  m_pCpimHeader = nullptr;
  if (cpimHeader) {
    size_t len = __strlen(cpimHeader);
    m_pCpimHeader = len < kBufferSize ? __strdup(cpimHeader) : nullptr;
    if (!m_pCpimHeader) {
      MEDIA_LOG(ZU_LOG_ALERT, "<RCSMediaMsrp> SendFile: the CPIM header cannot be kept");
      mFileInfo.Close();
      RCSMedia_CloseConnection();
      return RCS_MEDIA_FAILURE;
    }
    m_nCpimHdrLen = static_cast<unsigned>(len);
    m_nCpimTailLen = kCpimTailLen;
  }
  uint64_t total = uint64_t{m_nCpimHdrLen} + m_nCpimTailLen + (size - startOffset);
  if (total > UINT32_MAX) {
    MEDIA_LOG(ZU_LOG_ALERT, "<RCSMediaMsrp> SendFile: message larger than 4 GiB refused");
    mFileInfo.Close();
    __free(m_pCpimHeader);
    m_pCpimHeader = nullptr;
    m_nCpimHdrLen = m_nCpimTailLen = 0;
    return RCS_MEDIA_FAILURE;
  }
  m_uTotalMessageSize = static_cast<uint32_t>(total);
  m_bTailSent = false;
  m_Msrp_reSend_flag = 0;

  __free(m_stMsrpSendInfo.pCallId);
  __free(m_stMsrpSendInfo.pMimeType);
  m_stMsrpSendInfo = ZuMsrpSendData{};
  m_stMsrpSendInfo.pCallId = static_cast<char*>(__malloc(kMessageIdMax + 1));
  if (m_stMsrpSendInfo.pCallId) NewMessageId(m_stMsrpSendInfo.pCallId);
  m_stMsrpSendInfo.pMimeType = contentType ? __strdup(contentType) : nullptr;
  m_stMsrpSendInfo.iSuccessReportMode = 2;
  m_stMsrpSendInfo.iFailureReportMode = 2;

  rcsFtSession_Send();

  if (m_stMsrpSendInfo.pCallId && messageIdOut && messageIdOutLength && *messageIdOutLength > 0) {
    size_t n = __strlcpy(messageIdOut, m_stMsrpSendInfo.pCallId, *messageIdOutLength);
    *messageIdOutLength = static_cast<unsigned>(n < *messageIdOutLength ? n : *messageIdOutLength - 1);
  }
  return RCS_MEDIA_SUCCESS;
}

bool RCSMediaMsrp::MessageIdInFlight(const char* id) {
  for (const char* kept : m_arrFileIds)
    if (__strcmp(kept, id) == 0) return true;
  if (m_pMessageList)
    for (void* item = m_pMessageList->IteratorFirst(); item; item = m_pMessageList->IteratorMoveNext()) {
      const char* queued = static_cast<RcsMsgRecord*>(item)->pMessageId;
      if (queued && __strncmp(queued, id, kMessageIdMax) == 0) return true;
    }
  return false;
}

void RCSMediaMsrp::NewMessageId(char* out) {
  // 9 characters of 62 (the first of 52) give some 53 bits: two sends of a
  // session meet by chance practically never, and the ids this channel
  // still has in flight are drawn around.
  do {
    RandomId(out, kMessageIdMax);
  } while (MessageIdInFlight(out));
  __strlcpy(m_arrFileIds[m_nNextFileId], out, sizeof m_arrFileIds[0]);
  m_nNextFileId = (m_nNextFileId + 1) % kFileIdsKept;
}

int RCSMediaMsrp::rcsFtSession_OnSend(unsigned* sent) {
  m_stMsrpSendInfo.pData = m_pBuf;
  m_stMsrpSendInfo.iLength = mDatalen;
  m_stMsrpSendInfo.iDataLen = mDatalen;
  int r = m_pZuMsrpReqProcessor->Send(&m_stMsrpSendInfo, nullptr, 1, m_uTotalMessageSize, sent);
  m_stMsrpSendInfo.pData = nullptr;
  return r;
}

void RCSMediaMsrp::rcsFtSession_Send() {
  if (m_bMSRPWorking != 1 || !mFileInfo.IsOpen()) return;
  if (s_bLoopworking) return;
  s_bLoopworking = true;
  unsigned hdrPart = 0;
  if (m_pCpimHeader && m_pBuf) {
    // Only the first chunk carries the header.
    hdrPart = m_nCpimHdrLen < m_sizeofpBuf ? m_nCpimHdrLen : m_sizeofpBuf;
    __memcpy(m_pBuf, m_pCpimHeader, hdrPart);
    __free(m_pCpimHeader);
    m_pCpimHeader = nullptr;
  }
  const uint32_t fileTotal = mFileInfo.GetFileSize() - mFileInfo.GetStartoffset();
  bool readFailed = false;
  for (;;) {
    if (!m_pBuf || !m_pZuMsrpReqProcessor) {
      RCSMedia_CloseConnection();
      break;
    }
    const uint32_t fileSent = mFileInfo.mSent - (m_bTailSent ? m_nCpimTailLen : 0);
    bool tailInChunk = false;
    if (!m_Msrp_reSend_flag) {
      // Never more than the bytes announced: a file that grew since it was
      // opened must not push the message past its length.
      uint32_t want = m_sizeofpBuf - hdrPart;
      if (want > fileTotal - fileSent) want = fileTotal - fileSent;
      int got = 0;
      if (want > 0 && (mFileInfo.Read(m_pBuf + hdrPart, want, &got) != 0 || got <= 0)) {
        // A read error, or a file cut short since it was opened.
        MEDIA_LOG(ZU_LOG_ALERT, "<RCSMediaMsrp> file read failed: closing the connection");
        RCSMedia_CloseConnection();
        readFailed = true;
        break;
      }
      mDatalen = hdrPart + static_cast<unsigned>(got);
      if (m_nCpimTailLen && !m_bTailSent && fileSent + static_cast<uint32_t>(got) == fileTotal &&
          mDatalen + m_nCpimTailLen <= m_sizeofpBuf) {
        __memcpy(m_pBuf + mDatalen, kCpimTail, m_nCpimTailLen);
        mDatalen += m_nCpimTailLen;
        tailInChunk = true;
      }
    }
    // An empty file is still one message: a single SEND of no bytes, whose
    // 200 completes it.
    const bool emptyMessage = m_uTotalMessageSize == 0;
    if (mDatalen < 1 && !emptyMessage) {
      if (m_nCpimHdrLen + mFileInfo.mSent == m_uTotalMessageSize)
        Update_SessionProgressState(mFileInfo.GetProgressStatus(1));
      break;
    }
    unsigned sent = 0;
    int r = rcsFtSession_OnSend(&sent);
    bool stop = false;
    if (r == ZUMSRP_CONTENT_OK || r == ZUMSRP_WAIT_SEND || r == ZUMSRP_RETRY_LATER) {
      m_Msrp_reSend_flag = 0;
      mFileInfo.mSent += mDatalen - hdrPart;
      if (tailInChunk) m_bTailSent = true;
      Update_SessionProgressState(mFileInfo.GetProgressStatus(1));
      // Taken, but the stack's queue is full: its send-ready resumes here.
      stop = r != ZUMSRP_CONTENT_OK;
    } else {
      // A chunk taken only in part, a malformed descriptor or a connection
      // gone: offering it again could only repeat the failure.
      MEDIA_LOG(ZU_LOG_ALERT, "<RCSMediaMsrp> chunk refused [%d]: closing the connection", r);
      m_Msrp_reSend_flag = 0;
      RCSMedia_CloseConnection();
      break;
    }
    mDatalen = 0;
    if (m_nCpimHdrLen + mFileInfo.mSent == m_uTotalMessageSize) {
      // Everything is with the stack; the last 200 OK completes the send.
      mFileInfo.Close();
      break;
    }
    if (stop) break;
    hdrPart = 0;
  }
  s_bLoopworking = false;
  if (readFailed) {
    // The closed connection raises no event of its own here: the session
    // hears that the file could not be sent whole.
    mFileInfo.Close();
    RCS_MEDIA_DATA d;
    InitData(d, eRCS_MEDIA_EVT_NETWORK_ERR_EV, nullptr);
    d.nLength = mFileInfo.GetProgressStatus(1);
    Notify(d);
  }
}

// ---------------------------------------------------------------------------
// Receiving

int RCSMediaMsrp::RCSMedia_SaveFile(char* fallback, const char* name, unsigned expectedSize) {
  return PrepareReceive(fallback, name, expectedSize, false, false);
}

int RCSMediaMsrp::RCSMedia_SaveFileResumable(const char* name, unsigned expectedSize, const char* fallback,
                                             bool fresh) {
  return PrepareReceive(fallback, name, expectedSize, true, fresh);
}

// Opens dir/temp for the receive: 0 open (created tells whether it was made
// now), 1 the name is not usable (another receive of this process writes
// it, or something that is not a partial of ours stands there), -1 the file
// cannot be made at all.
int RCSMediaMsrp::OpenTemporary(const char* temp, unsigned expectedSize, bool resumable, bool fresh,
                                bool* created) {
  const char* dir = m_pDefault_path;
  *created = false;
  ZuIODeviceProfile probe{};
  probe.eDeviceType = ZU_IO_DEVICE_FILE;
  probe.uOptions = ZU_IO_OPT_NOFOLLOW;
  char* full = FT_FILEService::JoinPath(dir, temp);
  if (!full) return -1;
  int r = zuDplIODeviceOpen(&probe, full, ZU_IO_MODE_READ);
  if (r == ZU_IO_ERROR_OK) zuDplIODeviceClose(&probe);
  if (r == ZU_IO_ERROR_ALREADY_OPEN) {
    __free(full);
    return 1;
  }
  if (resumable && !fresh) {
    mFileInfo.SetFileSize(0);
    if (r == ZU_IO_ERROR_OK && mFileInfo.Open(dir, temp, OPEN_READ_WRITE_BINARY, ZU_IO_OPT_NOFOLLOW) == 0) {
      __free(full);
      if (mFileInfo.GetFileLength() > expectedSize) {
        // The partial of a larger file: kept for that file's resume.
        MEDIA_LOG(ZU_LOG_NORMAL, "<RCSMediaMsrp> SaveFile: a larger partial is kept; next name taken");
        mFileInfo.Close();
        return 1;
      }
      if (mFileInfo.Seek(0, ZU_IO_SEEK_END) != 0) {
        mFileInfo.Close();
        return -1;
      }
      return 0;
    }
    // A link, a FIFO or a directory where a partial would be is left as it
    // stands.
    if (FT_FILEService::NameExists(dir, temp)) {
      __free(full);
      return 1;
    }
  } else {
    // A stale temporary file (or a link planted there) goes; unlinking
    // never touches what a link points to.
    zuDplIODeviceDelete(full);
  }
  __free(full);
  mFileInfo.SetFileSize(0);
  if (mFileInfo.Open(dir, temp, OPEN_WRITE_BINARY, ZU_IO_OPT_EXCL | ZU_IO_OPT_NOFOLLOW) != 0)
    return FT_FILEService::NameExists(dir, temp) ? 1 : -1;
  *created = true;
  return 0;
}

int RCSMediaMsrp::PrepareReceive(const char* fallback, const char* name, unsigned expectedSize, bool resumable,
                                 bool fresh) {
  if (m_bRecvOpen || mFileInfo.IsOpen() || !m_pDefault_path) return RCS_MEDIA_FAILURE;
  const char* dir = m_pDefault_path;
  char own[16];
  if (!fallback) {
    __strlcpy(own, "file-", sizeof own);
    RandomId(own + 5, 8);
    fallback = own;
  }
  char* plain = FT_FILEService::ReduceReceivedName(name, fallback);
  if (!plain) {
    MEDIA_LOG(ZU_LOG_ALERT, "<RCSMediaMsrp> SaveFile: no usable file name");
    return RCS_MEDIA_FAILURE;
  }
  mFileInfo.SetFileName(plain);
  // The temporary file is named from the reduced name, so that a resume
  // finds it; when that name is busy, the numbered names follow.
  char* temp = nullptr;
  bool created = false;
  for (unsigned k = 0; k <= FT_FILEService::kMaxNameCopies && !temp; ++k) {
    char* numbered = FT_FILEService::NumberedName(plain, k);
    char* candidate = TemporaryName(numbered);
    __free(numbered);
    if (!candidate) break;
    int r = OpenTemporary(candidate, expectedSize, resumable, fresh, &created);
    if (r == 0) {
      temp = candidate;
    } else {
      __free(candidate);
      if (r < 0) break;
    }
  }
  __free(plain);
  if (!temp) {
    MEDIA_LOG(ZU_LOG_ALERT, "<RCSMediaMsrp> SaveFile: the file cannot be created");
    return RCS_MEDIA_FAILURE;
  }
  const uint32_t offset = mFileInfo.GetFileLength();
  unsigned long long freeBytes = 0;
  if (zuDplIOGetFSStat(dir, &freeBytes) != ZU_IO_ERROR_OK || freeBytes < uint64_t{expectedSize - offset}) {
    MEDIA_LOG(ZU_LOG_ALERT, "<RCSMediaMsrp> SaveFile: not enough free space for [%u] bytes", expectedSize - offset);
    mFileInfo.Close();
    if (created) {
      char* full = FT_FILEService::JoinPath(dir, temp);
      if (full) zuDplIODeviceDelete(full);
      __free(full);
    }
    __free(temp);
    return RCS_MEDIA_FAILURE;
  }
  mFileInfo.SetStartoffset(offset);
  mFileInfo.SetTargetSize(expectedSize - offset);
  mFileInfo.mReceived = 0;
  __free(m_pRecvTempName);
  m_pRecvTempName = temp;
  m_bRecvOpen = true;
  m_bRecvResumable = resumable;
  m_bRecvHeaderDone = false;
  m_uRecvLimit = expectedSize - offset;
  m_nTailHold = 0;
  return RCS_MEDIA_SUCCESS;
}

void RCSMediaMsrp::DiscardReceive() {
  if (!m_bRecvOpen) return;
  m_bRecvOpen = false;
  mFileInfo.Close();
  if (!m_bRecvResumable && m_pDefault_path && m_pRecvTempName) {
    char* full = FT_FILEService::JoinPath(m_pDefault_path, m_pRecvTempName);
    if (full) zuDplIODeviceDelete(full);
    __free(full);
  }
  __free(m_pRecvTempName);
  m_pRecvTempName = nullptr;
}

void RCSMediaMsrp::FailReceive(const char* why) {
  MEDIA_LOG(ZU_LOG_ALERT, "<RCSMediaMsrp> file receive failed: %s", why);
  DiscardReceive();
  FreeBuffer();
}

bool RCSMediaMsrp::WriteReceived(const char* data, unsigned length) {
  if (length == 0) return true;
  if (uint64_t{mFileInfo.mReceived} + length > m_uRecvLimit) {
    // More than the sender announced: refused before it can fill the disk.
    return false;
  }
  int written = 0;
  if (mFileInfo.Write(const_cast<char*>(data), static_cast<int>(length), &written) != 0) return false;
  mFileInfo.mReceived += length;
  return true;
}

// True when the received file is complete and now under its final name.
bool RCSMediaMsrp::FinishReceive() {
  const bool exact = m_eMediaTransferType != RCS_MEDIA_FILE_TPT || mFileInfo.mReceived == m_uRecvLimit;
  m_bRecvOpen = false;
  mFileInfo.Close();
  bool ok = exact;
  if (ok) {
    // The first free name: a file already there is never replaced.
    int r = 2;
    char* final = nullptr;
    for (unsigned n = 0; n <= FT_FILEService::kMaxNameCopies && r == 2; ++n) {
      __free(final);
      final = FT_FILEService::NumberedName(mFileInfo.GetFileName(), n);
      r = final ? FT_FILEService::RenameNoReplace(m_pDefault_path, m_pRecvTempName, final) : 4;
    }
    ok = r == 0;
    if (!ok) MEDIA_LOG(ZU_LOG_ALERT, "<RCSMediaMsrp> received file cannot take its name [%d]", r);
    if (ok && mFileInfo.SetFileName(final) != 1)
      MEDIA_LOG(ZU_LOG_ALERT, "<RCSMediaMsrp> received file kept, but its name could not be noted");
    __free(final);
  } else {
    MEDIA_LOG(ZU_LOG_ALERT, "<RCSMediaMsrp> received message ended at [%u] of [%u] bytes", mFileInfo.mReceived,
              m_uRecvLimit);
  }
  if (!ok) {
    m_bRecvOpen = true;  // so that the discard below sees it
    DiscardReceive();
  } else {
    __free(m_pRecvTempName);
    m_pRecvTempName = nullptr;
  }
  FreeBuffer();
  return ok;
}

int RCSMediaMsrp::rcsFtSession_Recv(char* buffer, unsigned* length, const char* messageId) {
  if (!m_pZuMsrpReqProcessor) return ZUMSRP_CONTENT_UNAVAILABLE;
  return m_pZuMsrpReqProcessor->ReceiveBytes(messageId, buffer, length);
}

unsigned RCSMediaMsrp::retrieveCpimLength(const char* data, unsigned length) {
  if (!data) return 0;
  int found = 0;
  for (unsigned i = 0; i + 4 <= length; ++i) {
    if (data[i] != '\r') continue;
    if (data[i + 1] == '\n' && data[i + 2] == '\r' && data[i + 3] == '\n') {
      if (++found == 2) return i + 4;
      i += 3;
    }
  }
  return 0;
}

void RCSMediaMsrp::ReceiveIntoFile(int event, const ZuMsrpMessageHeaders* headers) {
  if (!m_bMSRPWorking || !headers) return;
  const bool last = event == ZUE_MSRP_SESSION_RECEIVING_DONE_EV;
  if (!m_bRecvOpen) {
    // Nothing was prepared for this data: it is read and dropped so that
    // the connection keeps flowing.
    char sink[4096];
    for (int guard = 0; guard < 1 << 20; ++guard) {
      unsigned len = sizeof sink;
      int r = rcsFtSession_Recv(sink, &len, headers->messageId);
      if (r != ZUMSRP_CONTENT_OK || len == 0) break;
    }
    MEDIA_LOG(ZU_LOG_ALERT, "<RCSMediaMsrp> received data without a file to write it to: dropped");
    return;
  }
  if (!EnsureBuffer()) {
    FailReceive("no memory for the receive buffer");
    RCSMedia_CloseConnection();
    RCS_MEDIA_DATA d;
    InitData(d, eRCS_MEDIA_EVT_FILE_RECV_TERMINATED, headers->messageId);
    Notify(d);
    return;
  }
  const bool cpim = m_eMediaTransferType == RCS_MEDIA_WITH_CPIM_TPT;
  for (;;) {
    unsigned len = m_sizeofpBuf;
    int r = rcsFtSession_Recv(m_pBuf, &len, headers->messageId);
    if ((r != ZUMSRP_CONTENT_OK && r != ZUMSRP_RECEIVE_COMPLETE) || len == 0) break;
    if (len > m_sizeofpBuf) len = m_sizeofpBuf;
    const char* data = m_pBuf;
    if (cpim && !m_bRecvHeaderDone) {
      m_bRecvHeaderDone = true;
      unsigned hdr = retrieveCpimLength(m_pBuf, len);
      if (hdr != 0) {
        RCS_MEDIA_DATA d;
        InitData(d, eRCS_MEDIA_EVT_BUFFER_RECV_DONE, headers->messageId);
        d.eContentType = RCS_IM_CONTENT_CPIM;
        for (int i = 0; i < ZuMsrpMessageHeaders::kMaxContents && headers->contents[i].contentType[0]; ++i) {
          if (__stricmp(headers->contents[i].contentType, kCpimType) == 0) {
            d.pContentType = headers->contents[i].contentType;
            break;
          }
        }
        auto* copy = static_cast<char*>(__malloc(hdr + 1));
        if (copy) {
          __memcpy(copy, m_pBuf, hdr);
          copy[hdr] = '\0';
          d.pData = copy;
          d.nLength = hdr;
          Notify(d);
          __free(copy);
        }
        // The listener may have closed the channel.
        if (!m_bRecvOpen || !m_pBuf) return;
        data += hdr;
        len -= hdr;
      }
    }
    bool ok = true;
    if (cpim) {
      // The last kCpimTailLen bytes seen are held back: at the end of the
      // message they are the tail, which the file does not hold.
      unsigned total = m_nTailHold + len;
      if (total <= kCpimTailLen) {
        __memcpy(m_arrTailHold + m_nTailHold, data, len);
        m_nTailHold = total;
      } else {
        unsigned out = total - kCpimTailLen;  // bytes that leave now
        unsigned fromHold = out < m_nTailHold ? out : m_nTailHold;
        ok = WriteReceived(m_arrTailHold, fromHold);
        unsigned fromData = out - fromHold;
        if (ok) ok = WriteReceived(data, fromData);
        char keep[kCpimTailLen];
        unsigned k = 0;
        for (unsigned i = fromHold; i < m_nTailHold; ++i) keep[k++] = m_arrTailHold[i];
        for (unsigned i = fromData; i < len; ++i) keep[k++] = data[i];
        __memcpy(m_arrTailHold, keep, k);
        m_nTailHold = k;
      }
    } else {
      ok = WriteReceived(data, len);
    }
    if (!ok) {
      const bool full = mFileInfo.LastWriteResult() == ZU_IO_ERROR_NO_SPACE;
      FailReceive(full ? "no space left" : "write refused or more than announced");
      // The sender is stopped rather than left streaming into nothing.
      RCSMedia_CloseConnection();
      RCS_MEDIA_DATA d;
      InitData(d, eRCS_MEDIA_EVT_FILE_RECV_TERMINATED, headers->messageId);
      Notify(d);
      return;
    }
    Update_SessionProgressState(mFileInfo.GetProgressStatus(0));
    if (!m_bRecvOpen || !m_pBuf) return;
    if (r == ZUMSRP_RECEIVE_COMPLETE) break;
  }
  if (!last) return;
  RCS_MEDIA_DATA d;
  const bool done = FinishReceive();
  InitData(d,
           done ? (cpim || m_eMediaTransferType == RCS_MEDIA_FILE_TPT ? eRCS_MEDIA_EVT_FILE_RECV_DONE
                                                                       : eRCS_MEDIA_EVT_BUFFER_RECV_DONE)
                : eRCS_MEDIA_EVT_FILE_RECV_TERMINATED,
           headers->messageId);
  Notify(d);
}

void RCSMediaMsrp::handleEventforFT(ZuMsrpSessionEvent& ev) {
  RCS_MEDIA_DATA d;
  InitData(d, 0, nullptr);
  const int event = ev.GetEvent();
  switch (event) {
    case ZUE_MSRP_SESSION_FAILURE_EV:
      d.nEventID = eRCS_MEDIA_EVT_NETWORK_ERR_EV;
      break;
    case ZUE_MSRP_SESSION_OUTGOING_ESTABLISHED_EV:
    case ZUE_MSRP_SESSION_INCOMING_ESTABLISHED_EV:
      if (event == ZUE_MSRP_SESSION_OUTGOING_ESTABLISHED_EV) zuDplGetJulianTime(&m_stStartTime);
      if (m_bIsTcpActive == 1) SendDummyPacket();
      m_bMSRPWorking = 1;
      m_eMediaState = RCS_MEDIA_CONNECTED;
      d.nEventID = eRCS_MEDIA_EVT_STATE_CHANGED;
      d.eMediaState = RCS_MEDIA_CONNECTED;
      break;
    case ZUE_MSRP_SESSION_INCOMING_TERMINATED_EV:
    case ZUE_MSRP_SESSION_INCOMING_CANCELLED_EV:
      // The incoming message cannot complete any more.
      if (m_bRecvOpen) {
        FailReceive(event == ZUE_MSRP_SESSION_INCOMING_CANCELLED_EV ? "aborted by the peer" : "connection closed");
        d.nEventID = eRCS_MEDIA_EVT_FILE_RECV_TERMINATED;
      }
      break;
    case ZUE_MSRP_SESSION_CLOSED_EV:
      if (m_pZuMsrpReqProcessor) {
        m_pZuMsrpReqProcessor->RemoveListener(this);
        m_pZuMsrpReqProcessor->CloseConnection();
      }
      return;
    case ZUE_MSRP_SESSION_OUTGOING_CANCELLED_EV:
      d.nEventID = eRCS_MEDIA_EVT_OUTGOING_CANCELLED;
      break;
    case ZUE_MSRP_SESSION_RECEIVING_DONE_EV:
    case ZUE_MSRP_RECV_AND_STORE_CONTENT_EV:
      ReceiveIntoFile(event, ev.GetHeaders());
      return;
    case ZUE_MSRP_SESSION_NETWORK_ERR_EV:
      if (m_bRecvOpen) FailReceive("network error");
      d.nEventID = eRCS_MEDIA_EVT_NETWORK_ERR_EV;
      d.nLength = mFileInfo.GetProgressStatus(1);
      break;
    case ZUE_MSRP_SESSION_SEND_READY_EV:
      rcsFtSession_Send();
      return;
    case ZUE_MSRP_SESSION_LAST_200OK_RECEIVED_EV: {
      m_bMSRPWorking = 0;
      zuDplGetJulianTime(&m_stEndTime);
      char start[32], end[32];
      TimeText(m_stStartTime, start, sizeof start);
      TimeText(m_stEndTime, end, sizeof end);
      const char* file = mFileInfo.GetFileName();
      MEDIA_LOG(ZU_LOG_NORMAL, "<RCSMediaMsrp> transfer of [%s] from [%s] to [%s]", file ? file : "", start, end);
      d.nEventID = (m_eMediaTransferType == RCS_MEDIA_FILE_TPT || m_eMediaTransferType == RCS_MEDIA_WITH_CPIM_TPT)
                       ? eRCS_MEDIA_EVT_FILE_SEND_DONE
                       : eRCS_MEDIA_EVT_BUFFER_SEND_DONE;
      break;
    }
    default:
      break;
  }
  if (d.nEventID != 0 && m_pListener) Notify(d);
}
