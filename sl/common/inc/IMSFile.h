#pragma once

// The file object of a transfer: one file opened through the platform's
// file profile, with the directory, name, type and the byte counts of the
// transfer it serves. Embedded in every MSRP media channel and used directly
// by the file-transfer and standalone-messaging sessions for their checks.
// Task-only, like every platform file call; no virtual operations.

#include <stddef.h>
#include <stdint.h>

#include "zu_io.h"

// How Open opens the file; each maps to one platform open mode.
enum FILE_OPEN_TYPE : int {
  OPEN_WRITE_BINARY = 0,       // platform mode 4: create (or truncate)
  OPEN_READ_BINARY = 1,        // platform mode 3
  OPEN_READ_WRITE_BINARY = 2,  // platform mode 5: never creates
};

class FT_FILEService {
 public:
  // The longest received name taken: leaves room under the file system's
  // 255-byte limit for the temporary name a receive is written under.
  static constexpr size_t kMaxReceivedNameLength = 200;
  // A received file whose name is taken is saved as "name (n).ext", n at
  // most this; a reduced name leaves room for the " (n)".
  static constexpr unsigned kMaxNameCopies = 9999;
  static constexpr size_t kCopySuffixRoom = 7;  // " (9999)"
  // The text after the last dot is an extension (kept when a name is cut)
  // when it is at most this long, dot included.
  static constexpr size_t kMaxExtensionLength = 16;
  static constexpr unsigned kHashBufferSize = 50;

  FT_FILEService();
  ~FT_FILEService();
  FT_FILEService(const FT_FILEService&) = delete;
  FT_FILEService& operator=(const FT_FILEService&) = delete;

  // Opens path + "/" + name. options are platform ZU_IO_OPT_* bits: callers
  // pass ZU_IO_OPT_NOFOLLOW for every name that came from the network, and
  // ZU_IO_OPT_EXCL with OPEN_WRITE_BINARY to create a file that must not
  // exist yet. 0 opened (then CopyFileInfo); 2 open failed, unknown mode, or
  // a file larger than the 32-bit sizes of this object; -1 no memory.
  int Open(const char* path, const char* name, FILE_OPEN_TYPE mode, unsigned options = 0);
  // Takes what the platform reported of the open file: the name (unless one
  // is already set), its type, the path, the date and a non-zero size. 0
  // without file information, else 1.
  int CopyFileInfo(const char* path, const char* name);
  // 8 without buffer; 3 when the platform read fails or read is NULL; 0.
  int Read(char* buffer, unsigned size, int* read);
  // 4 for a size below 1, no buffer, no open file or a failed platform
  // write (LastWriteResult tells a full disk, 6, from other errors); 0.
  int Write(char* buffer, int size, int* written);
  int LastWriteResult() const { return m_iLastWriteResult; }
  // 0 moved, -1 failure.
  int Seek(unsigned offset, eIO_SEEK_OPTION option);
  // -1 when no file is open; else the platform's result. The handle is
  // cleared either way.
  int Close();
  // Deletes path + "/" + name. 0 deleted, -1 failure or no memory.
  int Delete();
  bool IsOpen() const { return iFileProfile.iConnProfileId != 0; }

  const char* GetFileName() const { return mpFileName; }
  const char* GetFilePath() const { return mpFilePath; }
  const char* GetFileType() const { return m_pFileType; }
  const char* GetFileHash() const { return m_pHash; }
  uint32_t GetFileCreateDate() const { return mFileDate; }
  uint32_t GetStartoffset() const { return mFileStartOffset; }
  uint32_t GetFileLength() const { return mFileSize; }
  uint32_t GetFileSize() const { return mFileSize; }
  int SetFileSize(uint32_t n) {
    mFileSize = n;
    return 1;
  }
  int SetTargetSize(uint32_t n) {
    mFileSizeFromSender = n;
    return 1;
  }
  int SetFileTotalSize(uint32_t n) {
    mFileTotalSize = n;
    return 1;
  }
  uint32_t GetTargetSize() const { return mFileSizeFromSender; }
  uint32_t GetFileTotalSize() const { return mFileTotalSize; }
  uint32_t SetStartoffset(uint32_t n) {
    mFileStartOffset = n;
    return mFileStartOffset;
  }
  // Bytes still to send.
  uint32_t GetTotalMsgSize() const { return mFileSize - mFileStartOffset; }
  // Direction 1: bytes sent plus the start offset; any other value: bytes
  // received plus the start offset.
  uint32_t GetProgressStatus(int direction) const;

  // Replace the copies. 1 ok, 0 when the copy fails. NULL clears the field:
  // SetFileName then answers 0, SetFilePath 1 (0 when there was no path).
  int SetFileName(const char* name);
  int SetFilePath(const char* path);

  // Size of path + "/" + name (opened read-only with a private profile and
  // closed again; a file already open in this process is measured too). 0
  // for NULL arguments, a file that cannot be opened, or one whose size
  // does not fit in 32 bits.
  static uint32_t GetFileSizeInDisk(const char* path, const char* name, unsigned options = 0);

  // Makes an empty hash buffer and rewinds the file; computes nothing.
  int CalcFileHash();

  // 1 when the bytes are a plain file name that may be created in a
  // download directory: not empty, at most kMaxReceivedNameLength bytes,
  // valid UTF-8, no "/", "\\", NUL or control byte, not starting with "."
  // (so neither "." nor ".." nor a hidden or temporary name). 0 otherwise.
  static int IsSafeReceivedName(const char* name, size_t length);
  static int IsSafeReceivedName(const char* name);

  // The one reduction of a file name a peer gave to a plain name for the
  // download directory, used by every receive: directory parts of either
  // slash, control bytes (C0, DEL, C1), bytes that are not UTF-8 and
  // bidirectional-override marks are dropped, then leading dots and
  // trailing dots and blanks; the stem is cut on a UTF-8 boundary so that
  // the name, extension kept, leaves kCopySuffixRoom bytes below
  // kMaxReceivedNameLength. When nothing usable is left, fallback is
  // reduced the same way instead. A new text (__malloc) that passes
  // IsSafeReceivedName; NULL when neither leaves a name, or no memory.
  static char* ReduceReceivedName(const char* peerName, const char* fallback);
  // name with " (n)" before its extension ("report (2).pdf"); a copy of
  // name for n 0. __malloc; NULL without name or memory.
  static char* NumberedName(const char* name, unsigned n);

  // A heap text dir + "/" + name (__malloc); NULL for NULL parts or no memory.
  static char* JoinPath(const char* dir, const char* name);

  // Renames dir/from to dir/to without ever replacing an existing dir/to.
  // 0 renamed; 2 dir/to exists; 4 any other failure.
  static int RenameNoReplace(const char* dir, const char* from, const char* to);
  // 1 when anything (a file, a link, a FIFO, a directory) stands under
  // dir/name, without following a link; 0 when nothing does or it cannot
  // be told.
  static int NameExists(const char* dir, const char* name);

  // Counters of the transfer, kept by the media channel.
  uint32_t mSent = 0;      // bytes handed to the stack after the CPIM header
  uint32_t mReceived = 0;  // file bytes received and counted

 private:
  ZuIODeviceProfile iFileProfile{};
  char* m_pHash = nullptr;
  char* mpFilePath = nullptr;
  char* mpFileName = nullptr;
  char* m_pFileType = nullptr;
  uint32_t mFileSize = 0;
  uint32_t mFileSizeFromSender = 0;
  uint32_t mFileTotalSize = 0;
  uint32_t mFileDate = 0;
  uint32_t mFileStartOffset = 0;
  int m_iLastWriteResult = 0;
};
