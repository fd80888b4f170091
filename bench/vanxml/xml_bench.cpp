// UnMarshall and Marshall of a typical IMDN and PIDF document next to bare
// pugixml parsing and printing of the same text, in the same run. The table
// is Google Benchmark's; the ratios after it are of CPU time, from short
// slices of the two sides alternated pair by pair (the machine may be
// shared), as medians. What the baselines leave out is printed with the
// ratios; BM_PugiParseResolve is a baseline that also does the walk and the
// namespace resolution the library does after the parse.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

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

// The baseline's parse options: pugixml's defaults, plus the document type
// node and whitespace-only text kept where it is an element's sole content.
constexpr unsigned kParseOptions = pugi::parse_default | pugi::parse_doctype | pugi::parse_ws_pcdata_single;

void PugiParseOnce(int which)
{
    const std::string& text = Doc(which);
    pugi::xml_document doc;
    benchmark::DoNotOptimize(doc.load_buffer(text.data(), text.size(), kParseOptions, pugi::encoding_utf8));
}

void BM_PugiParse(benchmark::State& state)
{
    for (auto _ : state)
        PugiParseOnce(static_cast<int>(state.range(0)));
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
void PugiParseResolveOnce(int which)
{
    const std::string& text = Doc(which);
    {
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

void BM_PugiParseResolve(benchmark::State& state)
{
    for (auto _ : state)
        PugiParseResolveOnce(static_cast<int>(state.range(0)));
}

bool UnMarshallOnce(int which)
{
    const std::string& text = Doc(which);
    // A context per document, as the codecs use them.
    XMLContext* ctx = XMLFactory::newInstance(SchemaOf(which));
    ZuXmlElement* root = ctx->GetUnMarshaller()->UnMarshall(text.data(), text.size());
    benchmark::DoNotOptimize(root);
    XMLFactory::deleteContext(ctx);
    return root != nullptr;
}

void BM_UnMarshall(benchmark::State& state)
{
    for (auto _ : state)
        UnMarshallOnce(static_cast<int>(state.range(0)));
}

struct StringWriter : pugi::xml_writer {
    std::string out;
    void write(const void* data, size_t size) override { out.append(static_cast<const char*>(data), size); }
};

// One parsed document of each kind for the printing benchmarks, kept for
// the whole run.
struct Printed {
    pugi::xml_document pugi[2];
    XMLContext* ctx[2] = {};
    ZuXmlElement* root[2] = {};
    Printed()
    {
        for (int d = 0; d < 2; ++d) {
            pugi[d].load_buffer(Doc(d).data(), Doc(d).size());
            ctx[d] = XMLFactory::newInstance(SchemaOf(d));
            root[d] = ctx[d]->GetUnMarshaller()->UnMarshall(Doc(d).data(), Doc(d).size());
        }
    }
    ~Printed()
    {
        for (XMLContext* c : ctx)
            XMLFactory::deleteContext(c);
    }
};

Printed& Docs()
{
    static Printed p;
    return p;
}

void PugiPrintOnce(int which)
{
    StringWriter w;
    Docs().pugi[which].save(w, "", pugi::format_raw);
    benchmark::DoNotOptimize(w.out.data());
}

void MarshallOnce(int which)
{
    benchmark::DoNotOptimize(Docs().ctx[which]->GetMarshaller()->Marshall(Docs().root[which]));
}

void BM_PugiPrint(benchmark::State& state)
{
    for (auto _ : state)
        PugiPrintOnce(static_cast<int>(state.range(0)));
}

void BM_Marshall(benchmark::State& state)
{
    for (auto _ : state)
        MarshallOnce(static_cast<int>(state.range(0)));
}

BENCHMARK(BM_PugiParse)->Arg(0)->Arg(1);
BENCHMARK(BM_PugiParseResolve)->Arg(0)->Arg(1);
BENCHMARK(BM_UnMarshall)->Arg(0)->Arg(1);
BENCHMARK(BM_PugiPrint)->Arg(0)->Arg(1);
BENCHMARK(BM_Marshall)->Arg(0)->Arg(1);

double ThreadCpuNs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e9 + static_cast<double>(t.tv_nsec);
}

// CPU time per call of fn over calls calls.
template <class F>
double PerCall(F fn, int calls)
{
    const double start = ThreadCpuNs();
    for (int i = 0; i < calls; ++i)
        fn();
    return (ThreadCpuNs() - start) / calls;
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The ratio ours/base from pairs of short slices of CPU time, the two sides
// alternated (and their order swapped each pair) so that both see the same
// machine; the median and quartiles of the pair ratios are printed.
template <class A, class B>
void PairedRatio(const char* label, A ours, B base, int pairs)
{
    // Slices of about 2 ms of the baseline's CPU time.
    int calls = 1;
    while (PerCall(base, calls) * calls < 2e6 && calls < (1 << 20))
        calls *= 2;
    std::vector<double> ratios, oursNs, baseNs;
    for (int p = 0; p < pairs; ++p) {
        double a, b;
        if (p % 2 == 0) {
            a = PerCall(ours, calls);
            b = PerCall(base, calls);
        } else {
            b = PerCall(base, calls);
            a = PerCall(ours, calls);
        }
        ratios.push_back(a / b);
        oursNs.push_back(a);
        baseNs.push_back(b);
    }
    std::vector<double> sorted = ratios;
    std::sort(sorted.begin(), sorted.end());
    std::printf("%s: median %.2fx (quartiles %.2f to %.2f; %d pairs of %d calls; %.0f ns against %.0f ns)\n", label,
                Median(ratios), sorted[sorted.size() / 4], sorted[sorted.size() * 3 / 4], pairs, calls,
                Median(oursNs), Median(baseNs));
}

// ---- A group chat's conference information: 100 users, each with one
// endpoint and its status, as a focus's full NOTIFY carries it ----

std::string ConferenceInfoText()
{
    std::string s = R"(<?xml version="1.0" encoding="UTF-8"?><conference-info )"
                    R"(xmlns="urn:ietf:params:xml:ns:conference-info" entity="sip:focus@conf.example.com" )"
                    R"(state="full" version="7"><conference-description><subject>Team</subject>)"
                    R"(</conference-description><users>)";
    const char* states[] = {"connected", "dialing-out", "disconnected", "on-hold"};
    for (int i = 0; i < 100; ++i) {
        std::string uri = "sip:+1555" + std::to_string(1000000 + i) + "@ims.example.com";
        s += "<user entity=\"" + uri + "\" state=\"full\"><display-text>User " + std::to_string(i) +
             "</display-text><endpoint entity=\"" + uri + "\"><status>" + states[i % 4] + "</status></endpoint></user>";
    }
    return s + "</users></conference-info>";
}

const std::string kConferenceInfo = ConferenceInfoText();

bool ConfInfoUnMarshallOnce()
{
    XMLContext* ctx = XMLFactory::newInstance(ZU_XML_SCHEMA_CONFERENCE_INFO);
    ZuXmlElement* root = ctx->GetUnMarshaller()->UnMarshall(kConferenceInfo.data(), kConferenceInfo.size());
    benchmark::DoNotOptimize(root);
    XMLFactory::deleteContext(ctx);
    return root != nullptr;
}

void ConfInfoPugiParseOnce()
{
    pugi::xml_document doc;
    benchmark::DoNotOptimize(
        doc.load_buffer(kConferenceInfo.data(), kConferenceInfo.size(), kParseOptions, pugi::encoding_utf8));
}

void BM_ConferenceInfoPugiParse(benchmark::State& state)
{
    for (auto _ : state)
        ConfInfoPugiParseOnce();
}

void BM_ConferenceInfoUnMarshall(benchmark::State& state)
{
    for (auto _ : state)
        ConfInfoUnMarshallOnce();
}

BENCHMARK(BM_ConferenceInfoPugiParse);
BENCHMARK(BM_ConferenceInfoUnMarshall);

// The conference-information ratio, printed after the others.
int ConferenceInfoRatio(int pairs)
{
    if (!ConfInfoUnMarshallOnce()) {
        std::printf("error: the conference-information document was refused; no ratio\n");
        return 1;
    }
    if (pairs > 0)
        PairedRatio("Conference information (100 users) UnMarshall / pugixml parse", [] { ConfInfoUnMarshallOnce(); },
                    [] { ConfInfoPugiParseOnce(); }, pairs);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    int pairs = 51;
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--pairs=", 8) == 0)
            pairs = std::max(0, std::atoi(argv[i] + 8));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    for (int d = 0; d < 2; ++d)
        if (!UnMarshallOnce(d)) {
            std::printf("error: the %s document was refused; no ratio\n", d == 0 ? "IMDN" : "PIDF");
            return 1;
        }
    if (pairs == 0) {
        benchmark::Shutdown();
        return ConferenceInfoRatio(0);
    }
    std::printf("\nRatios of CPU time, paired slices alternated (--pairs=N, default 51; 0 for none):\n");
    const char* docs[] = {"IMDN", "PIDF"};
    for (int d = 0; d < 2; ++d) {
        std::string l = std::string(docs[d]) + " UnMarshall / pugixml parse";
        PairedRatio(l.c_str(), [d] { UnMarshallOnce(d); }, [d] { PugiParseOnce(d); }, pairs);
        l = std::string(docs[d]) + " UnMarshall / pugixml parse and resolve";
        PairedRatio(l.c_str(), [d] { UnMarshallOnce(d); }, [d] { PugiParseResolveOnce(d); }, pairs);
        l = std::string(docs[d]) + " Marshall / pugixml print";
        PairedRatio(l.c_str(), [d] { MarshallOnce(d); }, [d] { PugiPrintOnce(d); }, pairs);
    }
    if (ConferenceInfoRatio(pairs) != 0)
        return 1;
    std::printf("The pugixml parse baselines use parse_default | parse_doctype | parse_ws_pcdata_single (escapes, "
                "line ends and attribute whitespace converted; CDATA kept). UnMarshall parses with the same options "
                "but leaves out the passes a document gives no work to (escapes without '&', line ends without '\\r', "
                "attribute whitespace without tab, LF or CR), keeps an element's first text in the element "
                "(parse_embed_pcdata), and for a document of tags and text only keeps text outside the root "
                "(parse_fragment) to refuse it.\n");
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
