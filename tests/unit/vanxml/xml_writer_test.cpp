/*
 * Builds element trees through each schema's data binder, marshals them and compares the text,
 * covering child order, escaping, namespace prefixes and refused input. The usual path is context,
 * binder, created elements, setters or Add calls, then Marshall on the root. Several tests parse
 * the result again to show that nothing was lost. Elements must come from the binder of the same
 * context that marshals them, and the returned text is a raw pointer, so tests copy it into a
 * std::string when they need to keep it.
 */
#include <gtest/gtest.h>

#include <string>

#include "XmlTestContext.h"
#include "vanxml.h"

namespace {

// The unnamed namespace gives this constant internal linkage, so another test source can define
// the same name without a link clash.
const std::string kDecl = R"(<?xml version="1.0" encoding="UTF-8"?>)";

// Setters run roughly backwards, notification first and message-id last, yet the expected text
// starts with message-id and ends with the notification.
TEST(XmlWriter, ImdnIsWrittenInSchemaOrderWhateverTheSetterOrder)
{
    ContextPtr ctx = MakeContext(ZU_XML_SCHEMA_IMDN);
    auto* b = static_cast<IMDNDataBinder*>(ctx->GetDataBinder());
    zu_imdn* imdn = b->CreateRootElement();
    zu_imdnNotification* n = b->CreateDeliverNotification();
    zu_imdnStatus* st = b->CreateStatus();
    // The tree-building calls return 1 on success. Asserting it stops the test where an element
    // was not accepted, instead of at a confusing text mismatch later.
    ASSERT_EQ(st->AddChild(b->CreateDeliveredElement()), 1);
    ASSERT_EQ(n->setStatus(st), 1);
    ASSERT_EQ(imdn->setNotification(n), 1);
    imdn->setOriginalRecipientUriValue("sip:bob@example.com");
    imdn->setRecipientUriValue("sip:bob@example.com");
    imdn->setDatetimeValue("2008-04-04T12:16:49-05:00");
    imdn->setMessageIdValue("34jk324j");
    const char* text = ctx->GetMarshaller()->Marshall(imdn);
    const std::string expected =
        kDecl +
        R"(<imdn xmlns="urn:ietf:params:xml:ns:imdn"><message-id>34jk324j</message-id>)"
        R"(<datetime>2008-04-04T12:16:49-05:00</datetime><recipient-uri>sip:bob@example.com</recipient-uri>)"
        R"(<original-recipient-uri>sip:bob@example.com</original-recipient-uri>)"
        R"(<delivery-notification><status><delivered/></status></delivery-notification></imdn>)";
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text, expected);
    // The length is in bytes and leaves out the terminating null, so it equals the string's size.
    EXPECT_EQ(ctx->GetMarshaller()->GetLength(), expected.size());

    // A second notification replaces the first.
    zu_imdnNotification* d = b->CreateDisplayNotification();
    zu_imdnStatus* st2 = b->CreateStatus();
    st2->AddChild(b->CreateDisplayedElement());
    d->setStatus(st2);
    imdn->setNotification(d);
    // The kinds of notification share one place in the document: setting a display notification
    // removes the delivery one.
    EXPECT_EQ(imdn->getDeliveryNotification(), nullptr);
    // The searched text begins with the closing tag before the notification and runs to the end of
    // the root, so a leftover delivery-notification on either side would break the match.
    EXPECT_NE(std::string(ctx->GetMarshaller()->Marshall(imdn))
                  .find("</original-recipient-uri><display-notification><status><displayed/></status>"
                        "</display-notification></imdn>"),
              std::string::npos);
}

TEST(XmlWriter, IsComposingActiveAndIdle)
{
    ContextPtr ctx = MakeContext(ZU_XML_SCHEMA_ISCOMPOSING);
    auto* b = static_cast<IsComposingDataBinder*>(ctx->GetDataBinder());
    zu_isComposing* ic = b->CreateRootElement();
    ic->setContenttypeValue("text/plain");
    // The setter takes a number and the writer emits it as decimal text, here
    // <refresh>15</refresh>.
    ic->setRefreshValue(15);
    ic->setStateValue("active");
    EXPECT_EQ(std::string(ctx->GetMarshaller()->Marshall(ic)),
              kDecl + R"(<isComposing xmlns="urn:ietf:params:xml:ns:im-iscomposing"><state>active</state>)"
                      R"(<contenttype>text/plain</contenttype><refresh>15</refresh></isComposing>)");

    // The same binder can make a second root; it starts empty, so no refresh element from the
    // first tree appears in its output.
    zu_isComposing* idle = b->CreateRootElement();
    idle->setContenttypeValue("text/plain");
    // An empty value still creates the element and is written as <lastactive/>, whereas the first
    // document never set it and has no such element.
    idle->setLastactiveValue("");
    idle->setStateValue("idle");
    EXPECT_EQ(std::string(ctx->GetMarshaller()->Marshall(idle)),
              kDecl + R"(<isComposing xmlns="urn:ietf:params:xml:ns:im-iscomposing"><state>idle</state>)"
                      R"(<lastactive/><contenttype>text/plain</contenttype></isComposing>)");
}

// Escaping depends on position. Attribute values escape both kinds of quote as well as &, < and >;
// element text escapes those three but leaves double quotes as they are, as the display name
// shows.
TEST(XmlWriter, ResourceListsEscapeUrisAndDisplayNames)
{
    ContextPtr ctx = MakeContext(ZU_XML_SCHEMA_RESOURCE_LISTS);
    auto* b = static_cast<ResourceListsDataBinder*>(ctx->GetDataBinder());
    zu_resourceLists* root = b->CreateRootElement();
    zu_listType* list = b->CreateListType();
    list->setNameValue("friends & \"family\"");
    ASSERT_EQ(root->AddList(list), 1);

    zu_entryType* chat = b->CreateEntryType();
    chat->setUriValue("sip:a@x.com;method=INVITE?Session-Replaces=a&b<c>\"'");
    // The attribute name carries the cp prefix as plain text and the test declares no namespace
    // for it; the writer adds xmlns:cp to the root on its own.
    ASSERT_EQ(chat->AddAttribute(new zu_AttributeValuePair("cp:copyControl", "to")), 1);
    ASSERT_EQ(list->AddEntry(chat), 1);

    zu_entryType* sm = b->CreateEntryType();
    sm->setUriValue("tel:+1555");
    sm->AddAttribute(new zu_AttributeValuePair("cp:copyControl", "bcc"));
    zu_displayNameType* dn = b->CreateDisplayNameType();
    dn->SetText("Tom & \"Jerry\" <tj>");
    ASSERT_EQ(sm->setDisplayName(dn), 1);
    ASSERT_EQ(list->AddEntry(sm), 1);

    EXPECT_EQ(std::string(ctx->GetMarshaller()->Marshall(root)),
              kDecl + R"(<resource-lists xmlns="urn:ietf:params:xml:ns:resource-lists" )"
                      R"(xmlns:cp="urn:ietf:params:xml:ns:copycontrol"><list name="friends &amp; &quot;family&quot;">)"
                      R"(<entry uri="sip:a@x.com;method=INVITE?Session-Replaces=a&amp;b&lt;c&gt;&quot;&apos;" cp:copyControl="to"/>)"
                      R"(<entry uri="tel:+1555" cp:copyControl="bcc"><display-name>Tom &amp; "Jerry" &lt;tj&gt;</display-name>)"
                      R"(</entry></list></resource-lists>)");

    // And they read back unchanged.
    ContextPtr reader = MakeContext(ZU_XML_SCHEMA_RESOURCE_LISTS);
    // A separate context does the reading, so the values checked below can only come from the text
    // and not from the tree that was built.
    auto* parsed = static_cast<zu_resourceLists*>(reader->GetUnMarshaller()->UnMarshall(ctx->GetMarshaller()->Marshall(root)));
    ASSERT_NE(parsed, nullptr);
    auto* l = static_cast<zu_listType*>(parsed->getListList()->GetKeyAtIndex(0));
    EXPECT_STREQ(l->getNameValue(), "friends & \"family\"");
    auto* e0 = static_cast<zu_entryType*>(l->getEntryList()->GetKeyAtIndex(0));
    auto* e1 = static_cast<zu_entryType*>(l->getEntryList()->GetKeyAtIndex(1));
    EXPECT_STREQ(e0->getUriValue(), "sip:a@x.com;method=INVITE?Session-Replaces=a&b<c>\"'");
    // This entry was written without a display-name child, and its getter reports that as null,
    // not as an empty element.
    EXPECT_EQ(e0->getDisplayName(), nullptr);
    EXPECT_STREQ(e1->getDisplayName()->GetText(), "Tom & \"Jerry\" <tj>");
}

// Counterpart of the test above: xmlns:cp is written only when some entry uses the prefix, so a
// plain list stays free of an unused declaration.
TEST(XmlWriter, ResourceListsWithoutCopyControlDeclaresNoCpPrefix)
{
    ContextPtr ctx = MakeContext(ZU_XML_SCHEMA_RESOURCE_LISTS);
    auto* b = static_cast<ResourceListsDataBinder*>(ctx->GetDataBinder());
    zu_resourceLists* root = b->CreateRootElement();
    zu_listType* list = b->CreateListType();
    list->setNameValue("dummy-rfc5367");
    root->AddList(list);
    zu_entryType* e = b->CreateEntryType();
    e->setUriValue("sip:c@x");
    list->AddEntry(e);
    EXPECT_EQ(std::string(ctx->GetMarshaller()->Marshall(root)),
              kDecl + R"(<resource-lists xmlns="urn:ietf:params:xml:ns:resource-lists"><list name="dummy-rfc5367">)"
                      R"(<entry uri="sip:c@x"/></list></resource-lists>)");
}

// Mixes three namespaces in one tuple. Both extension prefixes are declared once on the root, and
// the elements under it reuse them.
TEST(XmlWriter, PidfWithServiceDescriptionAndCapabilities)
{
    ContextPtr ctx = MakeContext(ZU_XML_SCHEMA_PIDF);
    auto* b = static_cast<PidfDataBinder*>(ctx->GetDataBinder());
    zu_presence* p = b->CreateRootElement();
    p->setEntityValue("sip:+1555@x.com");

    zu_tuple* t = b->CreateTuple();
    t->setIdValue("a0");
    zu_contact* c = b->CreateContact();
    c->SetText("sip:+1555@x.com");
    t->setContact(c); // before status and extensions: placed by schema order
    zu_ns_oma_pres_service_description* sd = b->CreateServiceDescription();
    // Set in reverse: the output has service-id, version, then description.
    sd->setDescriptionValue("VoLTE Service");
    sd->setVersionValue("1.0");
    sd->setServiceIdValue("org.3gpp.urn:urn-7:3gpp-service.ims.icsi.mmtel");
    ASSERT_EQ(t->AddExtension(sd), 1);
    zu_ns_caps_servcaps* caps = b->CreateServcaps();
    zu_ns_caps_duplextypes* duplex = b->CreateDuplex();
    // The type name becomes an element name: "full" is written as an empty <caps:full/> inside
    // caps:supported.
    ASSERT_EQ(duplex->AddSupported(b->CreateDuplexType("full")), 1);
    ASSERT_EQ(caps->setDuplex(duplex), 1);
    // Video is set before audio and after duplex, yet the expected order is audio, duplex, video,
    // so servcaps sorts its children too.
    caps->setVideoValue("true");
    caps->setAudioValue("true");
    ASSERT_EQ(t->AddExtension(caps), 1);
    PresenceNameSpace::zu_status* st = b->CreateStatus();
    st->setBasicValue("open");
    // Added last but written first in the tuple. The extensions follow in the order they were
    // added, and the contact comes after them.
    t->setStatus(st);
    ASSERT_EQ(p->AddTuple(t), 1);

    EXPECT_EQ(std::string(ctx->GetMarshaller()->Marshall(p)),
              kDecl + R"(<presence xmlns="urn:ietf:params:xml:ns:pidf" xmlns:op="urn:oma:xml:prs:pidf:oma-pres" )"
                      R"(xmlns:caps="urn:ietf:params:xml:ns:pidf:caps" entity="sip:+1555@x.com"><tuple id="a0">)"
                      R"(<status><basic>open</basic></status><op:service-description>)"
                      R"(<op:service-id>org.3gpp.urn:urn-7:3gpp-service.ims.icsi.mmtel</op:service-id>)"
                      R"(<op:version>1.0</op:version><op:description>VoLTE Service</op:description></op:service-description>)"
                      R"(<caps:servcaps><caps:audio>true</caps:audio><caps:duplex><caps:supported><caps:full/>)"
                      R"(</caps:supported></caps:duplex><caps:video>true</caps:video></caps:servcaps>)"
                      R"(<contact>sip:+1555@x.com</contact></tuple></presence>)");
}

// Shows the two ways a foreign element is written: one with its own namespace gets a generated
// prefix declared on the root, and one with no namespace gets none.
TEST(XmlWriter, ForeignNamespacesGetGeneratedPrefixes)
{
    ContextPtr ctx = MakeContext(ZU_XML_SCHEMA_IMDN);
    auto* b = static_cast<IMDNDataBinder*>(ctx->GetDataBinder());
    zu_imdn* imdn = b->CreateRootElement();
    ZuXmlElement* ext = b->CreateElement("urn:example:ext", "flag");
    // The xml prefix is bound by the XML namespaces standard, so the output needs no declaration
    // for it.
    ext->SetAttribute("xml:lang", "en");
    ZuXmlElement* plain = b->CreateElement("", "bare");
    // Sits in the imdn namespace but under an element without one. Its parent needs xmlns="" to
    // cancel the root's default, so this child must declare the imdn namespace again or it would
    // read back with no namespace.
    ZuXmlElement* back = b->CreateElement(ZU_NS_IMDN, "subject");
    ASSERT_EQ(plain->AddChild(back), 1);
    ASSERT_EQ(imdn->AddChild(ext), 1);
    ASSERT_EQ(imdn->AddChild(plain), 1);
    const std::string text = ctx->GetMarshaller()->Marshall(imdn);
    EXPECT_EQ(text, kDecl + R"(<imdn xmlns="urn:ietf:params:xml:ns:imdn" xmlns:ns1="urn:example:ext">)"
                            R"(<ns1:flag xml:lang="en"/><bare xmlns=""><subject xmlns="urn:ietf:params:xml:ns:imdn"/>)"
                            R"(</bare></imdn>)");
    // The output reads back to the same tree.
    ContextPtr again = MakeContext(ZU_XML_SCHEMA_IMDN);
    ZuXmlElement* parsed = again->GetUnMarshaller()->UnMarshall(text.c_str());
    ASSERT_NE(parsed, nullptr);
    // Writing the parsed tree gives identical bytes, so the generated name ns1 and the place of
    // its declaration are stable across a round trip.
    EXPECT_EQ(text, again->GetMarshaller()->Marshall(parsed));
}

TEST(XmlWriter, WhitespaceInAttributesAndCarriageReturnsSurviveARoundTrip)
{
    ContextPtr ctx = MakeContext(ZU_XML_SCHEMA_IMDN);
    zu_imdn* imdn = static_cast<IMDNDataBinder*>(ctx->GetDataBinder())->CreateRootElement();
    imdn->SetAttribute("note", "a\tb\nc\rd");
    imdn->setSubjectValue("line1\r\nline2");
    const std::string text = ctx->GetMarshaller()->Marshall(imdn);
    // XML parsers turn a literal tab or line break in an attribute into a space, so the writer has
    // to use character references for all three.
    EXPECT_NE(text.find(R"(note="a&#9;b&#10;c&#13;d")"), std::string::npos);
    // In element text only the carriage return needs a reference, because parsers fold a literal
    // CR LF pair into LF. The newline itself is left as it is.
    EXPECT_NE(text.find("line1&#13;\nline2"), std::string::npos);
    auto* parsed = static_cast<zu_imdn*>(ctx->GetUnMarshaller()->UnMarshall(text.c_str()));
    ASSERT_NE(parsed, nullptr);
    EXPECT_STREQ(parsed->GetAttribute("note"), "a\tb\nc\rd");
    EXPECT_STREQ(parsed->getSubjectValue(), "line1\r\nline2");
}

struct BadText {
    const char* name;
    std::string text;
};

// Each bad string runs as its own test case, with the name as its suffix.
class MarshallRefuses : public ::testing::TestWithParam<BadText> {};

TEST_P(MarshallRefuses, TextOrAttributeNotValidXml)
{
    // Tries the same text as element content and as an attribute value, since the two are escaped
    // differently. Each pass uses a fresh context, and the streamed flag tells which one failed.
    for (bool inAttribute : {false, true}) {
        ContextPtr ctx = MakeContext(ZU_XML_SCHEMA_IMDN);
        zu_imdn* imdn = static_cast<IMDNDataBinder*>(ctx->GetDataBinder())->CreateRootElement();
        if (inAttribute)
            imdn->SetAttribute("a", GetParam().text.c_str());
        else
            imdn->setMessageIdValue(GetParam().text.c_str());
        EXPECT_EQ(ctx->GetMarshaller()->Marshall(imdn), nullptr) << inAttribute;
    }
}

// None of these can be rescued by escaping: XML 1.0 forbids such characters even as references,
// and malformed UTF-8 has no character to refer to. In the first entry the letter z also ends the
// hex escape; a hex digit there would be read as part of it.
INSTANTIATE_TEST_SUITE_P(Table, MarshallRefuses,
                         ::testing::Values(BadText{"ControlChar", "a\x01z"}, BadText{"Escape", "\x1b[0m"},
                                           BadText{"InvalidUtf8", "\xC3\x28"}, BadText{"Overlong", "\xC0\xAF"},
                                           BadText{"Surrogate", "\xED\xA0\x80"}, BadText{"NonCharFFFE", "\xEF\xBF\xBE"},
                                           BadText{"Truncated", "ok\xE2\x82"}),
                         CaseName<BadText>);

TEST(XmlWriter, RefusesNullForeignAndOversizedRoots)
{
    ContextPtr ctx = MakeContext(ZU_XML_SCHEMA_IMDN);
    ContextPtr other = MakeContext(ZU_XML_SCHEMA_IMDN);
    XMLMarshaller* m = ctx->GetMarshaller();
    EXPECT_EQ(m->Marshall(nullptr), nullptr);
    // The root is valid and has the same schema, but another context's binder created it, and that
    // alone is enough for refusal.
    EXPECT_EQ(m->Marshall(other->GetDataBinder()->CreateRootElement()), nullptr);

    zu_imdn* imdn = static_cast<IMDNDataBinder*>(ctx->GetDataBinder())->CreateRootElement();
    imdn->setMessageIdValue("ok");
    const char* previous = m->Marshall(imdn);
    ASSERT_NE(previous, nullptr);
    // Copies the text now, because previous only points at it and the checks at the end need
    // something independent to compare with.
    const std::string kept = previous;
    // 1024 * 1024 is 1,048,576 characters before any markup is added, already too much without
    // escaping.
    imdn->setSubjectValue(std::string(1024 * 1024, 'x').c_str());
    EXPECT_EQ(m->Marshall(imdn), nullptr);
    // Just under the limit once escaping grows the text is refused too.
    imdn->setSubjectValue(std::string(300 * 1024, '<').c_str());
    // The raw text is only 307,200 characters, but each < becomes the four characters &lt;, which
    // makes 1,228,800. The limit therefore applies to the escaped output, not to the input.
    EXPECT_EQ(m->Marshall(imdn), nullptr);
    // A refused call leaves the previous text in place.
    EXPECT_EQ(kept, previous);
    // The old pointer has just been read again after two refusals, so a failed call must neither
    // free nor overwrite that text, and the reported length has to keep matching it.
    EXPECT_EQ(m->GetLength(), kept.size());
}

} // namespace
