// UnMarshall and Marshall of a typical IMDN and PIDF document next to bare
// pugixml parsing and printing of the same text, in the same run. Ratios are
// of CPU time (the machine may be shared). What the baselines leave out is
// printed with the ratios; BM_PugiParseResolve is a baseline that also does
// the walk and the namespace resolution the library does after the parse.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string_view>
#include <map>
#include <vector>
#include <string>

#include <pugixml.hpp>

#include "vanxml.h"

namespace {

const char* const kImdn =
    R"(<?xml version="1.0" encoding="UTF-8"?><imdn xmlns="urn:ietf:params:xml:ns:imdn"><message-id>34jk324j</message-id>)"
    R"(<datetime>2008-04-04T12:16:49-05:00</datetime><recipient-uri>sip:bob@example.com</recipient-uri>)"
    R"(<original-recipient-uri>sip:bob@example.com</original-recipient-uri><delivery-notification><status><delivered/>)"
    R"(</status></delivery-notification></imdn>)";

std::string PidfText()
{
    std::string s = R"(<?xml version="1.0" encoding="UTF-8"?><presence xmlns="urn:ietf:params:xml:ns:pidf" )"
                    R"(xmlns:op="urn:oma:xml:prs:pidf:oma-pres" xmlns:caps="urn:ietf:params:xml:ns:pidf:caps" )"
                    R"(entity="sip:+15551234567@ims.example.com">)";
    const char* services[] = {"org.3gpp.urn:urn-7:3gpp-application.ims.iari.rcse.dp",
                              "org.openmobilealliance:StandaloneMsg", "org.3gpp.urn:urn-7:3gpp-service.ims.icsi.mmtel",
                              "org.openmobilealliance:ChatSession", "org.openmobilealliance:File-Transfer-HTTP"};
    int id = 0;
    for (const char* svc : services) {
        s += "<tuple id=\"a" + std::to_string(id++) + "\"><status><basic>open</basic></status><op:service-description>";
        s += std::string("<op:service-id>") + svc + "</op:service-id><op:version>1.0</op:version>";
        s += "<op:description>Service</op:description></op:service-description>";
        if (id == 3)
            s += "<caps:servcaps><caps:audio>true</caps:audio><caps:duplex><caps:supported><caps:full/>"
                 "</caps:supported></caps:duplex><caps:video>true</caps:video></caps:servcaps>";
        s += "<contact>sip:+15551234567@ims.example.com</contact></tuple>";
    }
    return s + "</presence>";
}

const std::string kImdnText = kImdn;
const std::string kPidf = PidfText();

const std::string& Doc(int which) { return which == 0 ? kImdnText : kPidf; }

int SchemaOf(int which) { return which == 0 ? ZU_XML_SCHEMA_IMDN : ZU_XML_SCHEMA_PIDF; }

// The options UnMarshall parses with, so both sides parse alike.
constexpr unsigned kParseOptions = pugi::parse_default | pugi::parse_doctype | pugi::parse_ws_pcdata_single;

void BM_PugiParse(benchmark::State& state)
{
    const std::string& text = Doc(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        pugi::xml_document doc;
        benchmark::DoNotOptimize(doc.load_buffer(text.data(), text.size(), kParseOptions, pugi::encoding_utf8));
    }
}

// The namespace of a prefix in scope at node, looked up through the xmlns
// attributes of node and its ancestors.
const char* NamespaceOf(pugi::xml_node node, std::string_view prefix)
{
    std::string attr = prefix.empty() ? "xmlns" : "xmlns:" + std::string(prefix);
    for (; node; node = node.parent())
        if (pugi::xml_attribute a = node.attribute(attr.c_str()))
            return a.value();
    return "";
}

// Parse, then visit every element and attribute and resolve its prefix.
void BM_PugiParseResolve(benchmark::State& state)
{
    const std::string& text = Doc(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        pugi::xml_document doc;
        doc.load_buffer(text.data(), text.size(), kParseOptions, pugi::encoding_utf8);
        size_t resolved = 0;
        // Depth first, without recursion.
        pugi::xml_node n = doc.document_element();
        while (n) {
            if (n.type() == pugi::node_element) {
                std::string_view name(n.name());
                const size_t colon = name.find(':');
                resolved += std::strlen(NamespaceOf(n, colon == std::string_view::npos ? "" : name.substr(0, colon)));
                for (pugi::xml_attribute a : n.attributes()) {
                    std::string_view an(a.name());
                    const size_t c = an.find(':');
                    if (c != std::string_view::npos && an.substr(0, c) != "xmlns")
                        resolved += std::strlen(NamespaceOf(n, an.substr(0, c)));
                }
            }
            if (n.first_child()) {
                n = n.first_child();
                continue;
            }
            while (n && !n.next_sibling())
                n = n.parent();
            if (n)
                n = n.next_sibling();
        }
        benchmark::DoNotOptimize(resolved);
    }
}

void BM_UnMarshall(benchmark::State& state)
{
    const std::string& text = Doc(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        // A context per document, as the codecs use them.
        XMLContext* ctx = XMLFactory::newInstance(SchemaOf(static_cast<int>(state.range(0))));
        benchmark::DoNotOptimize(ctx->GetUnMarshaller()->UnMarshall(text.data(), text.size()));
        XMLFactory::deleteContext(ctx);
    }
}

struct StringWriter : pugi::xml_writer {
    std::string out;
    void write(const void* data, size_t size) override { out.append(static_cast<const char*>(data), size); }
};

void BM_PugiPrint(benchmark::State& state)
{
    const std::string& text = Doc(static_cast<int>(state.range(0)));
    pugi::xml_document doc;
    doc.load_buffer(text.data(), text.size());
    for (auto _ : state) {
        StringWriter w;
        doc.save(w, "", pugi::format_raw);
        benchmark::DoNotOptimize(w.out.data());
    }
}

void BM_Marshall(benchmark::State& state)
{
    const std::string& text = Doc(static_cast<int>(state.range(0)));
    XMLContext* ctx = XMLFactory::newInstance(SchemaOf(static_cast<int>(state.range(0))));
    ZuXmlElement* root = ctx->GetUnMarshaller()->UnMarshall(text.data(), text.size());
    for (auto _ : state)
        benchmark::DoNotOptimize(ctx->GetMarshaller()->Marshall(root));
    XMLFactory::deleteContext(ctx);
}

BENCHMARK(BM_PugiParse)->Arg(0)->Arg(1);
BENCHMARK(BM_PugiParseResolve)->Arg(0)->Arg(1);
BENCHMARK(BM_UnMarshall)->Arg(0)->Arg(1);
BENCHMARK(BM_PugiPrint)->Arg(0)->Arg(1);
BENCHMARK(BM_Marshall)->Arg(0)->Arg(1);

// Remembers each run's time per iteration so the ratios can be printed last.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& r : runs)
            if (r.run_type == Run::RT_Iteration && r.iterations > 0)
                times[r.benchmark_name()] = r.GetAdjustedCPUTime();
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> times;
};

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const char* docs[] = {"IMDN", "PIDF"};
    for (int d = 0; d < 2; ++d) {
        const std::string arg = d == 0 ? "/0" : "/1";
        auto ratio = [&](const char* ours, const char* base) {
            std::string oursKey = ours, baseKey = base;
            oursKey.append(arg);
            baseKey.append(arg);
            const auto a = reporter.times.find(oursKey);
            const auto b = reporter.times.find(baseKey);
            if (a != reporter.times.end() && b != reporter.times.end() && b->second > 0)
                std::printf("%s %s / %s: %.2fx\n", docs[d], ours, base, a->second / b->second);
        };
        ratio("BM_UnMarshall", "BM_PugiParse");
        ratio("BM_UnMarshall", "BM_PugiParseResolve");
        ratio("BM_Marshall", "BM_PugiPrint");
    }
    std::printf("UnMarshall does what the pugixml baselines do not: refuses invalid UTF-8 and characters, a DOCTYPE "
                "with an internal subset, entity declarations and unknown references; bounds depth, nodes, "
                "attributes and value sizes; checks names and namespace declarations; resolves every name's "
                "namespace (BM_PugiParseResolve does this part); builds typed elements owned by a context, "
                "created and deleted per document as the codecs do.\n"
                "Marshall does what pugixml's printer does not: checks names and characters, chooses prefixes "
                "and declarations, writes the schema's element order.\n");
    benchmark::Shutdown();
    return 0;
}
