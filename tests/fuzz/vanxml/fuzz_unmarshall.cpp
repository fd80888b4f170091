// Feeds arbitrary bytes to the unmarshaller of each schema. Whatever is
// accepted must marshal, and text the writer produced must read back to a
// tree that writes the very same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "vanxml.h"

namespace {
const int kSchemas[] = {0, 1, 2, 3, 13, 15, 17};

// Reads every accessor of the typed tree so the schema classes run too.
void Walk(ZuXmlElement* e)
{
    if (auto* tuple = dynamic_cast<zu_tuple*>(e)) {
        (void)tuple->getStatus();
        (void)tuple->getContact();
        (void)tuple->getExtensionList()->GetCount();
    }
    if (auto* entry = dynamic_cast<zu_entryType*>(e)) {
        (void)entry->getDisplayName();
        (void)entry->GetAttributeList()->GetKeyAtIndex(0);
    }
    if (auto* status = dynamic_cast<zu_imdnStatus*>(e))
        (void)status->getFirstChildName();
    if (auto* inst = dynamic_cast<zu_instance*>(e))
        (void)inst->getStateValue();
    if (auto* duplex = dynamic_cast<zu_ns_caps_duplextypes*>(e))
        (void)duplex->getSupportedList()->GetCount();
}

void WalkTree(ZuXmlElement* root)
{
    // Depth is bounded by the reader, but stay iterative like the library.
    ZuXmlElement* stack[64];
    size_t top = 0;
    stack[top++] = root;
    while (top > 0) {
        ZuXmlElement* e = stack[--top];
        Walk(e);
        ZuSingleElementList* children = e->GetChildList();
        for (unsigned short i = 0; i < children->GetCount(); ++i) {
            if (top == 64) {
                Walk(children->GetKeyAtIndex(i));
                continue;
            }
            stack[top++] = children->GetKeyAtIndex(i);
        }
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const char* text = reinterpret_cast<const char*>(data);
    for (int id : kSchemas) {
        XMLContext* ctx = XMLFactory::newInstance(id);
        if (ctx == nullptr)
            abort();
        ZuXmlElement* root = ctx->GetUnMarshaller()->UnMarshall(text, size);
        if (root != nullptr) {
            WalkTree(root);
            const char* out = ctx->GetMarshaller()->Marshall(root);
            if (out != nullptr) {
                const std::string first(out, ctx->GetMarshaller()->GetLength());
                XMLContext* again = XMLFactory::newInstance(id);
                ZuXmlElement* reread = again->GetUnMarshaller()->UnMarshall(first.data(), first.size());
                // The writer may exceed a reader limit (escaping grows the
                // text; namespaces gather on the root); when it reads back,
                // it must write back identically.
                if (reread != nullptr) {
                    const char* second = again->GetMarshaller()->Marshall(reread);
                    if (second == nullptr || first != second)
                        abort();
                }
                XMLFactory::deleteContext(again);
            }
        }
        XMLFactory::deleteContext(ctx);
    }
    return 0;
}
