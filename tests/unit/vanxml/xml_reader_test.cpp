#include <gtest/gtest.h>

#include <string>

#include "XmlTestContext.h"
#include "vanxml.h"

namespace {

const std::string kImdnOpen = R"(<imdn xmlns="urn:ietf:params:xml:ns:imdn">)";

std::string Nested(int depth)
{
    std::string s = kImdnOpen;
    for (int i = 1; i < depth; ++i)
        s += "<a>";
    for (int i = 1; i < depth; ++i)
        s += "</a>";
    return s + "</imdn>";
}

std::string WithAttributes(int n)
{
    std::string s = R"(<imdn xmlns="urn:ietf:params:xml:ns:imdn")";
    for (int i = 0; i < n; ++i)
        s += " a" + std::to_string(i) + "=\"v\"";
    return s + "/>";
}

std::string ManyNodes(int children)
{
    std::string s = kImdnOpen;
    for (int i = 0; i < children; ++i)
        s += "<a/>";
    return s + "</imdn>";
}

// The root, then children each holding one text: two nodes a child.
std::string ManyNodesWithText(int children, const char* last)
{
    std::string s = kImdnOpen;
    for (int i = 0; i < children; ++i)
        s += "<a>x</a>";
    return s + last + "</imdn>";
}

struct Hostile {
    const char* name;
    std::string text;
    const char* rule; // a word of GetLastError()
};

class HostileInput : public ::testing::TestWithParam<Hostile> {};

TEST_P(HostileInput, IsRefusedNamingTheRule)
{
    ContextPtr ctx = MakeContext(ZU_XML_SCHEMA_IMDN);
    XMLUnMarshaller* u = ctx->GetUnMarshaller();
    EXPECT_EQ(u->UnMarshall(GetParam().text.data(), GetParam().text.size()), nullptr);
    EXPECT_NE(std::string(u->GetLastError()).find(GetParam().rule), std::string::npos) << u->GetLastError();
    // The context is still usable afterwards.
    EXPECT_NE(u->UnMarshall((kImdnOpen + "</imdn>").c_str()), nullptr);
}

const std::string kBigText(64 * 1024 + 1, 'x');

INSTANTIATE_TEST_SUITE_P(
    Table, HostileInput,
    ::testing::Values(
        Hostile{"InternalSubset", "<!DOCTYPE imdn [<!ELEMENT imdn ANY>]>" + kImdnOpen + "</imdn>",
                "internal subset"},
        Hostile{"BillionLaughs",
                "<!DOCTYPE imdn [<!ENTITY a \"aaaa\"><!ENTITY b \"&a;&a;&a;\">]>" + kImdnOpen + "&b;</imdn>",
                "entity declaration"},
        Hostile{"ExternalEntity", "<!DOCTYPE imdn [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>" + kImdnOpen +
                                      "&x;</imdn>",
                "entity declaration"},
        Hostile{"EntityDeclOutsideDoctype", "<!ENTITY x \"y\">" + kImdnOpen + "</imdn>", "entity declaration"},
        Hostile{"UndefinedEntity", kImdnOpen + "&nbsp;</imdn>", "reference"},
        Hostile{"EntityInAttribute", R"(<imdn xmlns="urn:ietf:params:xml:ns:imdn" a="&x;"/>)", "reference"},
        Hostile{"NulCharacterReference", kImdnOpen + "&#0;</imdn>", "reference"},
        Hostile{"SurrogateCharacterReference", kImdnOpen + "&#xD800;</imdn>", "reference"},
        Hostile{"HugeCharacterReference", kImdnOpen + "&#x110000;</imdn>", "reference"},
        Hostile{"BareAmpersand", kImdnOpen + "a & b</imdn>", "reference"},
        Hostile{"Depth33", Nested(33), "depth"},
        Hostile{"OneMiBPlusOne", kImdnOpen + std::string(1024 * 1024 + 1 - kImdnOpen.size() - 7, 'x') + "</imdn>",
                "1 MiB"},
        Hostile{"UndeclaredElementPrefix", "<i:imdn xmlns=\"urn:ietf:params:xml:ns:imdn\"/>", "undeclared prefix"},
        Hostile{"UndeclaredAttributePrefix", R"(<imdn xmlns="urn:ietf:params:xml:ns:imdn" q:a="1"/>)",
                "undeclared prefix"},
        Hostile{"PrefixOutOfScope",
                kImdnOpen + R"(<x:a xmlns:x="urn:x"/><x:b/></imdn>)", "undeclared prefix"},
        Hostile{"InvalidUtf8", kImdnOpen + "\xC3\x28</imdn>", "UTF-8"},
        Hostile{"OverlongUtf8", kImdnOpen + "\xC0\xAF</imdn>", "UTF-8"},
        Hostile{"EncodedSurrogate", kImdnOpen + "\xED\xA0\x80</imdn>", "UTF-8"},
        Hostile{"TruncatedUtf8", kImdnOpen + "</imdn>\xE2\x82", "UTF-8"},
        Hostile{"Latin1Declared", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>" + kImdnOpen + "</imdn>",
                "UTF-8"},
        Hostile{"ControlCharacter", kImdnOpen + "\x01</imdn>", "well-formed"},
        Hostile{"EmbeddedNul", kImdnOpen + std::string(1, '\0') + "</imdn>", "well-formed"},
        Hostile{"Attributes33", WithAttributes(33), "32 attributes"},
        Hostile{"TextAbove64KiB", kImdnOpen + "<subject>" + kBigText + "</subject></imdn>", "64 KiB"},
        Hostile{"AttributeAbove64KiB", R"(<imdn xmlns="urn:ietf:params:xml:ns:imdn" a=")" + kBigText + "\"/>",
                "64 KiB"},
        Hostile{"Nodes50001", ManyNodes(50000), "50000 nodes"},
        Hostile{"Nodes50001WithTexts", ManyNodesWithText(25000, ""), "50000 nodes"},
        Hostile{"WrongRootName", "<iscomposing xmlns=\"urn:ietf:params:xml:ns:imdn\"/>", "wrong root"},
        Hostile{"WrongRootNamespace", "<imdn xmlns=\"urn:ietf:params:xml:ns:pidf\"/>", "wrong root"},
        Hostile{"NoNamespace", "<imdn/>", "wrong root"},
        Hostile{"Empty", "", "well-formed"},
        Hostile{"Unclosed", kImdnOpen + "<message-id>x</imdn>", "well-formed"},
        Hostile{"TwoRoots", kImdnOpen + "</imdn>" + kImdnOpen + "</imdn>", "well-formed"},
        Hostile{"TextAfterRoot", kImdnOpen + "</imdn>junk", "well-formed"},
        Hostile{"TrailingLessThan", kImdnOpen + "</imdn>\n<", "well-formed"},
        Hostile{"TrailingGreaterThan", kImdnOpen + "</imdn>>", "well-formed"},
        Hostile{"LessThanInAttribute", R"(<imdn xmlns="urn:ietf:params:xml:ns:imdn" a="<"/>)", "well-formed"},
        Hostile{"UnbindingPrefix", R"(<imdn xmlns="urn:ietf:params:xml:ns:imdn" xmlns:p=""/>)", "well-formed"},
        Hostile{"DuplicateExpandedAttribute",
                R"(<imdn xmlns="urn:ietf:params:xml:ns:imdn" xmlns:p="urn:x" xmlns:q="urn:x" p:a="1" q:a="2"/>)",
                "well-formed"},
        Hostile{"DoctypeAfterRoot", kImdnOpen + "</imdn><!DOCTYPE imdn>", "well-formed"}),
    CaseName<Hostile>);

TEST(XmlReader, NullTextIsRefused)
{
    ContextPtr ctx = MakeContext(ZU_XML_SCHEMA_IMDN);
    EXPECT_EQ(ctx->GetUnMarshaller()->UnMarshall(nullptr), nullptr);
    EXPECT_STREQ(ctx->GetUnMarshaller()->GetLastError(), "null input");
    EXPECT_EQ(ctx->GetUnMarshaller()->UnMarshall(nullptr, 4), nullptr);
}

struct Accepted {
    const char* name;
    std::string text;
};

class AcceptedInput : public ::testing::TestWithParam<Accepted> {};

TEST_P(AcceptedInput, Parses)
{
    ContextPtr ctx = MakeContext(ZU_XML_SCHEMA_IMDN);
    XMLUnMarshaller* u = ctx->GetUnMarshaller();
    EXPECT_NE(u->UnMarshall(GetParam().text.c_str()), nullptr) << u->GetLastError();
    EXPECT_STREQ(u->GetLastError(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Table, AcceptedInput,
    ::testing::Values(
        Accepted{"Depth32", Nested(32)},
        Accepted{"Attributes32", WithAttributes(32)},
        Accepted{"Nodes50000", ManyNodes(49999)},
        Accepted{"Nodes50000WithTexts", ManyNodesWithText(24999, "<a/>")},
        Accepted{"Text64KiB", kImdnOpen + "<subject>" + std::string(64 * 1024, 'x') + "</subject></imdn>"},
        Accepted{"ExternalDoctypeOnly",
                 "<?xml version=\"1.0\"?><!DOCTYPE imdn PUBLIC \"-//X//DTD Y//EN\" \"http://example.com/y.dtd\">" +
                     kImdnOpen + "</imdn>"},
        Accepted{"ByteOrderMark", "\xEF\xBB\xBF" + kImdnOpen + "</imdn>"},
        Accepted{"DeclarationSingleQuotes", "<?xml version='1.0' encoding='utf-8'?>\n" + kImdnOpen + "</imdn>\n"},
        Accepted{"CommentsAndInstructions", "<!-- & < -->" + kImdnOpen + "<?pi x?><![CDATA[&<]]></imdn>"},
        Accepted{"MultibyteText", kImdnOpen + "<subject>\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80</subject></imdn>"}),
    CaseName<Accepted>);

TEST(XmlReader, PredefinedEntitiesAndCharacterReferencesDecode)
{
    ContextPtr ctx = MakeContext(ZU_XML_SCHEMA_IMDN);
    auto* imdn = static_cast<zu_imdn*>(ctx->GetUnMarshaller()->UnMarshall(
        R"(<imdn xmlns="urn:ietf:params:xml:ns:imdn"><message-id>&lt;&gt;&amp;&apos;&quot;&#65;&#x42;&#xE9;<![CDATA[<&>]]></message-id></imdn>)"));
    ASSERT_NE(imdn, nullptr);
    EXPECT_STREQ(imdn->getMessageIdValue(), "<>&'\"AB\xC3\xA9<&>");
}

TEST(XmlReader, WapDocumentWithExternalDoctypeIsNeverResolved)
{
    // The system identifier points at a file that must never be opened.
    ContextPtr ctx = MakeContext(ZU_XML_SCHEMA_WAP_PROVISIONING);
    auto* doc = static_cast<zu_wap_provisioningdoc*>(ctx->GetUnMarshaller()->UnMarshall(
        "<?xml version=\"1.0\"?>\n<!DOCTYPE wap-provisioningdoc SYSTEM \"file:///nonexistent/prov.dtd\">\n"
        "<wap-provisioningdoc version=\"1.1\"><characteristic type=\"VERS\"/></wap-provisioningdoc>"));
    ASSERT_NE(doc, nullptr);
    EXPECT_EQ(doc->getCharacteristicList()->GetCount(), 1);
}

TEST(XmlReader, OtherPrefixesReadTheSame)
{
    ContextPtr ctx = MakeContext(ZU_XML_SCHEMA_PIDF);
    auto* p = static_cast<zu_presence*>(ctx->GetUnMarshaller()->UnMarshall(
        R"(<pr:presence xmlns:pr="urn:ietf:params:xml:ns:pidf" xmlns:o="urn:oma:xml:prs:pidf:oma-pres" entity="sip:a@x">)"
        R"(<pr:tuple id="t1"><pr:status><pr:basic>open</pr:basic></pr:status>)"
        R"(<o:service-description><o:service-id>svc</o:service-id><o:version>1.0</o:version></o:service-description>)"
        R"(<c:servcaps xmlns:c="urn:ietf:params:xml:ns:pidf:caps"><c:audio>true</c:audio></c:servcaps>)"
        R"(<pr:contact>sip:a@x</pr:contact></pr:tuple></pr:presence>)"));
    ASSERT_NE(p, nullptr);
    auto* tuple = static_cast<zu_tuple*>(p->getTupleList()->GetKeyAtIndex(0));
    ASSERT_NE(tuple, nullptr);
    EXPECT_STREQ(tuple->getStatus()->getBasicValue(), "open");
    ASSERT_EQ(tuple->getExtensionList()->GetCount(), 2);
    auto* sd = dynamic_cast<zu_ns_oma_pres_service_description*>(tuple->getExtensionList()->GetKeyAtIndex(0));
    ASSERT_NE(sd, nullptr);
    EXPECT_STREQ(sd->getServiceIdValue(), "svc");
    auto* caps = dynamic_cast<zu_ns_caps_servcaps*>(tuple->getExtensionList()->GetKeyAtIndex(1));
    ASSERT_NE(caps, nullptr);
    EXPECT_STREQ(caps->getAudioValue(), "true");
    EXPECT_STREQ(tuple->getContact()->GetText(), "sip:a@x");
    // Written back with the schema's own prefixes.
    EXPECT_STREQ(ctx->GetMarshaller()->Marshall(p),
                 R"(<?xml version="1.0" encoding="UTF-8"?><presence xmlns="urn:ietf:params:xml:ns:pidf" )"
                 R"(xmlns:op="urn:oma:xml:prs:pidf:oma-pres" xmlns:caps="urn:ietf:params:xml:ns:pidf:caps" entity="sip:a@x">)"
                 R"(<tuple id="t1"><status><basic>open</basic></status><op:service-description><op:service-id>svc</op:service-id>)"
                 R"(<op:version>1.0</op:version></op:service-description><caps:servcaps><caps:audio>true</caps:audio></caps:servcaps>)"
                 R"(<contact>sip:a@x</contact></tuple></presence>)");
}

TEST(XmlReader, CopyControlUnderAnotherPrefixIsTheEntrysFirstAttribute)
{
    ContextPtr ctx = MakeContext(ZU_XML_SCHEMA_RESOURCE_LISTS);
    auto* rl = static_cast<zu_resourceLists*>(ctx->GetUnMarshaller()->UnMarshall(
        R"(<rl:resource-lists xmlns:rl="urn:ietf:params:xml:ns:resource-lists" xmlns:copy="urn:ietf:params:xml:ns:copycontrol">)"
        R"(<rl:list name="n"><rl:entry copy:copyControl="bcc" uri="sip:b@x"/></rl:list></rl:resource-lists>)"));
    ASSERT_NE(rl, nullptr);
    auto* list = static_cast<zu_listType*>(rl->getListList()->GetKeyAtIndex(0));
    auto* entry = static_cast<zu_entryType*>(list->getEntryList()->GetKeyAtIndex(0));
    EXPECT_STREQ(entry->getUriValue(), "sip:b@x");
    EXPECT_STREQ(entry->getCopyControlValue(), "bcc");
    zu_AttributeValuePair* first = entry->GetAttributeList()->GetKeyAtIndex(0);
    ASSERT_NE(first, nullptr);
    EXPECT_STREQ(first->GetName(), "copy:copyControl");
    EXPECT_STREQ(first->GetNamespaceUri(), ZU_NS_COPYCONTROL);
    EXPECT_STREQ(first->GetLocalName(), "copyControl");
}

TEST(XmlReader, IndentationIsNotText)
{
    ContextPtr ctx = MakeContext(ZU_XML_SCHEMA_ISCOMPOSING);
    auto* ic = static_cast<zu_isComposing*>(ctx->GetUnMarshaller()->UnMarshall(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<isComposing xmlns=\"urn:ietf:params:xml:ns:im-iscomposing\">\r\n"
        "  <state>idle</state>\r\n  <lastactive> </lastactive>\r\n</isComposing>\r\n"));
    ASSERT_NE(ic, nullptr);
    EXPECT_STREQ(ic->GetText(), "");
    EXPECT_STREQ(ic->getStateValue(), "idle");
    EXPECT_STREQ(ic->getLastactiveValue(), " "); // sole content is kept
}

// A document refused late, after much of its tree was made, takes all of
// it back: what the context held before reads and writes as it did.
TEST(XmlReader, RefusedDocumentLeavesTheEarlierTreeAsItWas)
{
    ContextPtr ctx = MakeContext(ZU_XML_SCHEMA_IMDN);
    XMLUnMarshaller* u = ctx->GetUnMarshaller();
    const std::string first = kImdnOpen + "<message-id>m1</message-id><subject>one</subject></imdn>";
    auto* imdn = static_cast<zu_imdn*>(u->UnMarshall(first.c_str()));
    ASSERT_NE(imdn, nullptr);
    const std::string written = ctx->GetMarshaller()->Marshall(imdn);
    std::string late = R"(<x xmlns="urn:ietf:params:xml:ns:imdn" a="v">)";
    for (int i = 0; i < 2000; ++i)
        late += "<message-id>m2</message-id><subject>a<![CDATA[b]]>c</subject>";
    late += "</x>";
    const std::string refused[] = {late, Nested(33), ManyNodes(50001)};
    for (const std::string& text : refused) {
        EXPECT_EQ(u->UnMarshall(text.data(), text.size()), nullptr);
        EXPECT_STREQ(imdn->getMessageIdValue(), "m1");
        EXPECT_STREQ(imdn->getSubjectValue(), "one");
        const char* again = ctx->GetMarshaller()->Marshall(imdn);
        ASSERT_NE(again, nullptr);
        EXPECT_EQ(written, again);
    }
    // And the context goes on reading.
    auto* next = static_cast<zu_imdn*>(u->UnMarshall((kImdnOpen + "<message-id>m3</message-id></imdn>").c_str()));
    ASSERT_NE(next, nullptr);
    EXPECT_STREQ(next->getMessageIdValue(), "m3");
}

// Text in several pieces (around comments, CDATA sections and children) is
// the element's text joined, and each element keeps its own.
TEST(XmlReader, TextInPiecesIsJoinedPerElement)
{
    ContextPtr ctx = MakeContext(ZU_XML_SCHEMA_IMDN);
    ZuXmlElement* root = ctx->GetUnMarshaller()->UnMarshall(
        R"(<imdn xmlns="urn:ietf:params:xml:ns:imdn">a<!-- c --><subject>x<![CDATA[<y>]]><!-- c -->z</subject>b<![CDATA[&]]></imdn>)");
    ASSERT_NE(root, nullptr);
    EXPECT_STREQ(root->GetText(), "ab&");
    EXPECT_STREQ(static_cast<zu_imdn*>(root)->getSubjectValue(), "x<y>z");
}

} // namespace

namespace {

// A document read as it stands next to the same document with a comment
// after the root holding '&', '\r' and '\t': the comment leaves the tree
// unchanged but makes the reader walk every tag and run every pugixml pass.
// Documents of tags and text alone are read without that walk and without
// the passes they give no work to; the answer must not change.
struct Twin {
    const char* name;
    std::string text;
    bool accepted;
};

class ReaderShortcut : public ::testing::TestWithParam<Twin> {};

struct Reading {
    bool accepted = false;
    std::string result; // the tree written back, or the rule that refused it
};

Reading Read(const std::string& text)
{
    ContextPtr ctx = MakeContext(ZU_XML_SCHEMA_IMDN);
    Reading r;
    if (ZuXmlElement* root = ctx->GetUnMarshaller()->UnMarshall(text.data(), text.size())) {
        const char* out = ctx->GetMarshaller()->Marshall(root);
        r.accepted = true;
        r.result = out != nullptr ? out : "(not written)";
    } else {
        r.result = ctx->GetUnMarshaller()->GetLastError();
    }
    return r;
}

TEST_P(ReaderShortcut, AnswersAsTheFullReading)
{
    const Reading shortcut = Read(GetParam().text);
    const Reading full = Read(GetParam().text + "<!-- &amp; \r\t -->");
    EXPECT_EQ(shortcut.accepted, GetParam().accepted) << shortcut.result;
    EXPECT_EQ(shortcut.accepted, full.accepted);
    EXPECT_EQ(shortcut.result, full.result);
}

const std::string kRootOpen = R"(<imdn xmlns="urn:ietf:params:xml:ns:imdn")";

std::string NestedWithValue(int depth, const char* value)
{
    std::string s = kImdnOpen;
    for (int i = 1; i < depth; ++i)
        s += i == depth - 1 ? std::string("<a b=\"") + value + "\">" : "<a>";
    for (int i = 1; i < depth; ++i)
        s += "</a>";
    return s + "</imdn>";
}

INSTANTIATE_TEST_SUITE_P(
    Table, ReaderShortcut,
    ::testing::Values(
        Twin{"TagsAndText", kImdnOpen + "<message-id>m1</message-id><subject>a>b \"c' d</subject></imdn>", true},
        Twin{"TabAndLfInAttribute", kRootOpen + " a=\"x\ty\nz\"/>", true},
        Twin{"CrInText", kImdnOpen + "<subject>a\r\nb\rc</subject></imdn>", true},
        Twin{"CrInAttribute", kRootOpen + " a=\"x\r\ny\"/>", true},
        Twin{"LfInTextWithoutCr", kImdnOpen + "\n  <subject>a\nb</subject>\n</imdn>\n", true},
        Twin{"WhitespaceOnlyText", kImdnOpen + "<subject> \t</subject></imdn>", true},
        Twin{"ByteOrderMarkAndDeclaration",
             "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + kImdnOpen + "<subject>s</subject></imdn>",
             true},
        Twin{"TextBeforeRoot", "x" + kImdnOpen + "</imdn>", false},
        Twin{"TextAfterRootEndingWithGreaterThan", kImdnOpen + "</imdn>x>", false},
        Twin{"CdataEndAfterRoot", kImdnOpen + "</imdn>]]>", false},
        Twin{"GreaterThanAfterRoot", kImdnOpen + "</imdn>>", false},
        Twin{"SecondRoot", kImdnOpen + "</imdn><imdn/>", false},
        Twin{"EndTagWithoutStart", kImdnOpen + "</imdn></imdn>", false},
        Twin{"Unclosed", kImdnOpen + "<subject></imdn>", false},
        Twin{"LessThanInTag", kImdnOpen + "<a<b/></imdn>", false},
        Twin{"LessThanInDeepValue", NestedWithValue(5, "x<y"), false},
        // Refused for two reasons: the '<' decides, as when the tags are walked first.
        Twin{"LessThanInValueAfterUndeclaredPrefix", kRootOpen + " q:a=\"1\" b=\"<\"/>", false},
        Twin{"LessThanInValueBeyondDepth32", NestedWithValue(33, "<"), false},
        Twin{"UndeclaredPrefixOnly", kRootOpen + " q:a=\"1\"/>", false},
        Twin{"Depth33Only", Nested(33), false}),
    CaseName<Twin>);

} // namespace

namespace {

// Line ends become "\n" and whitespace in attribute values a space, whether
// or not the document also holds what makes the reader walk every tag.
struct Normalised {
    const char* name;
    std::string text;
    const char* subject;   // the subject's text
    const char* attribute; // the root's attribute a
};

class ReaderNormalisation : public ::testing::TestWithParam<Normalised> {};

TEST_P(ReaderNormalisation, GivesTheSameTextWithAndWithoutTheTagWalk)
{
    for (const char* tail : {"", "<!-- & -->"}) {
        ContextPtr ctx = MakeContext(ZU_XML_SCHEMA_IMDN);
        auto* root = static_cast<zu_imdn*>(ctx->GetUnMarshaller()->UnMarshall((GetParam().text + tail).c_str()));
        ASSERT_NE(root, nullptr) << ctx->GetUnMarshaller()->GetLastError();
        EXPECT_STREQ(root->getSubjectValue(), GetParam().subject) << "tail: " << tail;
        EXPECT_STREQ(root->GetAttribute("a"), GetParam().attribute) << "tail: " << tail;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, ReaderNormalisation,
    ::testing::Values(
        Normalised{"Plain", R"(<imdn xmlns="urn:ietf:params:xml:ns:imdn" a="x y"><subject>s t</subject></imdn>)",
                   "s t", "x y"},
        Normalised{"CrLfAndCr", "<imdn xmlns=\"urn:ietf:params:xml:ns:imdn\" a=\"x\r\ny\"><subject>a\r\nb\rc</subject></imdn>",
                   "a\nb\nc", "x y"},
        Normalised{"TabAndLf", "<imdn xmlns=\"urn:ietf:params:xml:ns:imdn\" a=\"x\ty\nz\"><subject>a\tb\nc</subject></imdn>",
                   "a\tb\nc", "x y z"},
        Normalised{"LfOnlyInText", "<imdn xmlns=\"urn:ietf:params:xml:ns:imdn\" a=\"x\"><subject>a\nb</subject></imdn>",
                   "a\nb", "x"}),
    CaseName<Normalised>);

} // namespace
