/* Files behind a caller-owned profile, and NV items. The descriptor
 * operations are task-only; the item operations may be called from any
 * thread. Paths under "/storage/sdcard0/Download" are resolved under the
 * fs.download_dir setting when it is given. */
#ifndef ZU_IO_H
#define ZU_IO_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Results. */
enum {
  ZU_IO_ERROR_OK = 0,
  ZU_IO_ERROR_OPEN = 2,         /* open failed; for items and delete: missing */
  ZU_IO_ERROR_READ = 3,         /* read error; for items: shorter than asked */
  ZU_IO_ERROR_WRITE = 4,        /* write error; for delete: refused */
  ZU_IO_ERROR_SEEK = 5,         /* bad seek option or a position below 0 */
  ZU_IO_ERROR_NO_SPACE = 6,     /* ENOSPC or EDQUOT */
  ZU_IO_ERROR_ALREADY_OPEN = 12, /* the file or the profile is already open */
  ZU_IO_ERROR_BAD_ARGUMENT = 13
};

/* Open modes. */
enum { ZU_IO_MODE_READ = 3, ZU_IO_MODE_WRITE = 4, ZU_IO_MODE_READ_WRITE = 5 };

/* Options read at open: refuse a symbolic link as the last component; for
 * mode 4, create a new file and fail if it exists (no truncation). */
#define ZU_IO_OPT_NOFOLLOW 1u
#define ZU_IO_OPT_EXCL 2u

/* The device type callers preset in the profile. */
#define ZU_IO_DEVICE_FILE 2u

/* The operator-mode NV item: one raw byte. */
#define ZU_NV_IMS_OPERATION_MODE_PATH "/nv/item_files/ims/ims_operation_mode"

typedef struct ZuIOFileInfo {
  uint32_t uDate;     /* modification time, seconds since 1970 */
  uint32_t uReserved;
  uint64_t uSize;     /* in full, also above 4 GiB */
} ZuIOFileInfo;

/* Cleared by the caller, eDeviceType preset to 2. */
typedef struct ZuIODeviceProfile {
  uint32_t iConnProfileId; /* handle of the open file, 0 none; written by the platform */
  uint32_t eDeviceType;
  uint32_t uOptions;       /* ZU_IO_OPT_* */
  uint32_t uReserved;
  ZuIOFileInfo stFileInfo; /* filled by an open answering 0 or 12 */
} ZuIODeviceProfile;

typedef enum eIO_SEEK_OPTION {
  ZU_IO_SEEK_BACK = 0,  /* back by offset from the current position */
  ZU_IO_SEEK_END = 1,   /* to the end plus offset */
  ZU_IO_SEEK_START = 2  /* to offset from the start */
} eIO_SEEK_OPTION;

/* Opens path: mode 3 read, 4 write (creates, truncates; with EXCL creates
 * only), 5 read-write (never creates). Only regular files. Synchronous.
 * 0 opened; 2 failed; 12 already open (info filled, no handle); 13 bad argument. */
int zuDplIODeviceOpen(ZuIODeviceProfile* profile, const char* path, int mode);
/* Reads up to size bytes; *read < size only at end of file. Synchronous.
 * 0 done; 3 read error; 13 no handle or bad argument. */
int zuDplIODeviceRead(ZuIODeviceProfile* profile, char* buffer, unsigned size, unsigned* read);
/* Writes buffer: flag 1 all of it (retrying short writes), flag 0 one write.
 * 0 done; 6 no space; 4 other error; 13 bad argument. */
int zuDplIODeviceWrite(ZuIODeviceProfile* profile, const char* buffer, unsigned size,
                       unsigned* written, int flag);
/* Moves the position as the option says. 0 done; 5 bad option or a
 * position below 0; 13 no handle. */
int zuDplIODeviceSeek(ZuIODeviceProfile* profile, unsigned offset, eIO_SEEK_OPTION option);
/* Closes the handle; iConnProfileId becomes 0 either way. 0 closed, 13 no handle. */
int zuDplIODeviceClose(ZuIODeviceProfile* profile);
/* Removes a file. 0 deleted, 2 missing, 4 refused, 13 bad argument. */
int zuDplIODeviceDelete(const char* path);
/* Renames a file without ever replacing one: 0 renamed, 2 the new name is
 * taken (by anything, links included), 4 failed, 13 bad argument. */
int zuDplIODeviceRename(const char* from, const char* to);
/* 1 when anything (a file, directory, link or FIFO) has the name; a final
 * link is not followed. 0 when nothing does or the path is bad. */
int zuDplIODeviceExists(const char* path);
/* Reads the first size bytes of an NV item. Any thread. 0 read; 2 no such
 * item; 3 shorter than size; 13 bad path (not absolute, "..", a byte outside
 * [A-Za-z0-9_./-]) or NULL buffer. */
int zuDplIODeviceGetItem(const char* path, void* buffer, unsigned size);
/* Stores an NV item atomically and durably, for tools and tests. Any thread.
 * 0 stored; 4 write error; 6 no space; 13 bad path or argument. */
int zuDplIODeviceSetItem(const char* path, const void* data, unsigned size);
/* Bytes available to the process on the file system of directory.
 * 0 with *freeBytes; 2 missing directory; 13 bad argument. */
int zuDplIOGetFSStat(const char* directory, unsigned long long* freeBytes);

#ifdef __cplusplus
}
static_assert(sizeof(ZuIOFileInfo) == 16, "file information layout");
static_assert(sizeof(ZuIODeviceProfile) == 32, "device profile layout");
#endif

#endif
