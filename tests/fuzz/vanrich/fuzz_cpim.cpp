// The CPIM reader on arbitrary bytes: every getter is asked afterwards, so a
// value read past its field or a part list gone wrong shows up here.
#include <cstddef>
#include <cstdint>

#include "CPIMParser.h"
#include "zu_mem.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CPIMParser p;
  p.CPIMParser_Init();
  if (p.CPIMParser_ParseCPIMString(reinterpret_cast<const char*>(data), static_cast<unsigned>(size)) != 0) return 0;
  static const char* const kNames[] = {"From", "To", "cc", "Subject", "Require", "DateTime", "X"};
  for (const char* n : kNames) {
    for (int i = 0; i < 3; ++i) p.CPIMParser_GetCPIMHeaderAtIndex(n, i);
    p.CPIMParser_GetCPIMHeaderCount(n);
  }
  static const char* const kImdn[] = {"Disposition-Notification", "Message-ID", "IMDN-Route", "Original-To",
                                      "IMDN-Record-Route", "X"};
  for (const char* n : kImdn)
    for (int i = 0; i < 6; ++i) p.CPIMParser_GetImdnNsHeader(n, i);
  int parts = p.CPIMParser_GetMultipartCount();
  for (int i = 0; i <= parts; ++i) {
    unsigned len = 0;
    const char* body = p.GetMimeContentAtIndex(&len, i);
    volatile unsigned sum = 0;
    for (unsigned k = 0; body && k < len; ++k) sum = sum + static_cast<unsigned char>(body[k]);
    p.GetMimeHeaderValForContentAtIndex("Content-Type", i);
    p.GetMimeHeaderValForContentAtIndex("Content-ID", i);
    __free(p.GetMimeHeaderValForContentAtIndex("Content-Length", i));
  }
  for (int i = 0; i < p.CPIMParser_GetCustomNameSpaceNameCount(); ++i)
    p.CPIMParser_GetCustomNsHeaderVal(p.CPIMParser_GetCustomNameSpaceName(i), "PANI");
  // What was read must write back without fault.
  char* text = nullptr;
  unsigned out = 0;
  p.CPIMParser_GenerateCPIMString(&text, &out);
  __free(text);
  return 0;
}
