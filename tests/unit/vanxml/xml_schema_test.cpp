/*
 * Checks that XML for several messaging and presence schemas can be parsed into typed element
 * trees and read through their accessors. One parameterized test parses a canonical document,
 * writes the root back and compares bytes, which exercises reader and writer together. The
 * accessor tests parse small documents and walk the tree from the root, casting generic list
 * entries to the schema's types. Each test builds its own context, which supplies the unmarshaller
 * and marshaller and has to stay alive while the raw element pointers are in use.
 */
#include <gtest/gtest.h>

#include <string>

#include "XmlTestContext.h"
#include "vanxml.h"

namespace {

// Prefixed to every canonical text because the writer emits it with no newline before the root
// element. The accessor tests below parse documents without it, so the reader takes both forms.
const std::string kDecl = R"(<?xml version="1.0" encoding="UTF-8"?>)";

// Canonical documents: reading then writing gives the same bytes.
struct Canonical {
    const char* name;
    // Given as a plain number in the table, so the suite also ties each id to its document type;
    // the accessor tests use the named constants instead.
    int schema;
    std::string text;
};

class SchemaRoundTrip : public ::testing::TestWithParam<Canonical> {};

// The comparison is on exact bytes, so it also covers attribute order, namespace declarations and
// the short form of empty elements, which a tree comparison would miss.
TEST_P(SchemaRoundTrip, ReadThenWriteGivesTheSameBytes)
{
    ContextPtr ctx = MakeContext(GetParam().schema);
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(ctx->GetSchemaId(), GetParam().schema);
    ZuXmlElement* root = ctx->GetUnMarshaller()->UnMarshall(GetParam().text.c_str());
    // Stops here on a parse failure, since the marshaller is meant to get a real root; the
    // streamed parser error then shows why the document was rejected.
    ASSERT_NE(root, nullptr) << ctx->GetUnMarshaller()->GetLastError();
    const char* out = ctx->GetMarshaller()->Marshall(root);
    // Has to be fatal: building a std::string from a null pointer on the next line would be
    // undefined behaviour.
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(std::string(out), GetParam().text);
}

// A new entry must already be in the writer's own form: no whitespace between elements,
// double-quoted attributes, children in schema order and childless elements closed as in
// <forbidden/>. Otherwise the reader may accept it and the byte comparison still fails. Names
// become gtest name suffixes, so keep them unique and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(
    AllSchemas, SchemaRoundTrip,
    ::testing::Values(
        Canonical{"IsComposing", 0,
                  kDecl + R"(<isComposing xmlns="urn:ietf:params:xml:ns:im-iscomposing"><state>idle</state>)"
                          R"(<lastactive>2024-01-01T10:00:00Z</lastactive><contenttype>text/plain</contenttype></isComposing>)"},
        Canonical{"ResourceLists", 1,
                  kDecl + R"(<resource-lists xmlns="urn:ietf:params:xml:ns:resource-lists" )"
                          R"(xmlns:cp="urn:ietf:params:xml:ns:copycontrol"><list name="l1"><entry uri="sip:a@x" cp:copyControl="to"/>)"
                          R"(<entry uri="sip:b@x" cp:copyControl="cc"><display-name>B</display-name></entry></list>)"
                          R"(<list name="l2"><entry uri="sip:c@x"/></list></resource-lists>)"},
        Canonical{"ConferenceInfo", 2,
                  kDecl + R"(<conference-info xmlns="urn:ietf:params:xml:ns:conference-info" entity="sip:conf@x" )"
                          R"(state="partial" version="3"><users><user entity="sip:a@x" state="full"><display-text>A</display-text>)"
                          R"(<endpoint entity="sip:a@x;gr=1"><status>connected</status></endpoint></user>)"
                          R"(<user entity="sip:b@x"><endpoint entity="e1"><status>dialing-out</status></endpoint>)"
                          R"(<endpoint entity="e2"><status>disconnected</status></endpoint></user></users></conference-info>)"},
        Canonical{"Imdn", 3,
                  kDecl + R"(<imdn xmlns="urn:ietf:params:xml:ns:imdn"><message-id>m1</message-id><datetime>2024-01-01T00:00:00Z</datetime>)"
                          R"(<recipient-uri>sip:b@x</recipient-uri><display-notification><status><forbidden/></status>)"
                          R"(</display-notification></imdn>)"},
        Canonical{"WapProvisioning", 13,
                  kDecl + R"(<wap-provisioningdoc version="1.1"><characteristic type="VERS"><parm name="version" value="5"/>)"
                          R"(<parm name="validity" value="86400"/></characteristic><characteristic type="APPLICATION">)"
                          R"(<parm name="AppID" value="ap2002"/><characteristic type="SERVICES"><parm name="ChatAuth" value="1"/>)"
                          R"(</characteristic></characteristic></wap-provisioningdoc>)"},
        Canonical{"Pidf", 15,
                  kDecl + R"(<presence xmlns="urn:ietf:params:xml:ns:pidf" xmlns:op="urn:oma:xml:prs:pidf:oma-pres" )"
                          R"(xmlns:caps="urn:ietf:params:xml:ns:pidf:caps" entity="sip:a@x"><tuple id="a1"><status><basic>closed</basic>)"
                          R"(</status><op:service-description><op:service-id>org.openmobilealliance:File-Transfer</op:service-id>)"
                          R"(<op:version>1.0</op:version></op:service-description><caps:servcaps><caps:audio>true</caps:audio>)"
                          R"(<caps:duplex><caps:supported><caps:half/></caps:supported></caps:duplex><caps:video>false</caps:video>)"
                          R"(</caps:servcaps><contact>tel:+1</contact><timestamp>2024-01-01T00:00:00Z</timestamp></tuple></presence>)"},
        Canonical{"Rlmi", 17,
                  kDecl + R"(<list xmlns="urn:ietf:params:xml:ns:rlmi" uri="sip:l@x;x=1" version="7" fullState="true">)"
                          R"(<name>Buddies</name><resource uri="sip:a@x"><name>Alice</name><instance id="i1" state="terminated" )"
                          R"(reason="rejected" cid="c1@x"/></resource><resource uri="sip:b@x"/></list>)"}),
    CaseName<Canonical>);

// Covers what the getters give when input leaves things out: the root has no state attribute and
// the second user has no endpoints.
TEST(SchemaAccessors, ConferenceInfoDefaultsAndLists)
{
    ContextPtr ctx = MakeContext(ZU_XML_SCHEMA_CONFERENCE_INFO);
    auto* conf = static_cast<zu_conferenceType*>(ctx->GetUnMarshaller()->UnMarshall(
        R"(<conference-info xmlns="urn:ietf:params:xml:ns:conference-info" entity="sip:c@x" version="1"><users>)"
        R"(<user entity="sip:a@x"><endpoint entity="e"><status>on-hold</status></endpoint></user><user entity="sip:b@x"/>)"
        R"(</users></conference-info>)"));
    ASSERT_NE(conf, nullptr);
    EXPECT_STREQ(conf->getStateValue(), "full"); // schema default
    ASSERT_NE(conf->getUsers(), nullptr);
    ZuSingleElementList* users = conf->getUsers()->getUserList();
    // The count check is fatal because the lines after it dereference entries 0 and 1 without a
    // null test.
    ASSERT_EQ(users->GetCount(), 2);
    auto* a = static_cast<zu_userType*>(users->GetKeyAtIndex(0));
    EXPECT_STREQ(a->getEntityValue(), "sip:a@x");
    ASSERT_EQ(a->getEndpointList()->GetCount(), 1);
    // List entries come back as generic elements. The static_cast is unchecked, so it is only
    // valid because the list holds elements of that one schema type.
    EXPECT_STREQ(static_cast<zu_endpointType*>(a->getEndpointList()->GetKeyAtIndex(0))->getStatusValue(), "on-hold");
    // A user with no endpoint children still returns a list, with count 0, so callers can loop
    // over it without a null check.
    EXPECT_EQ(static_cast<zu_userType*>(users->GetKeyAtIndex(1))->getEndpointList()->GetCount(), 0);
    // With two users the valid indexes are 0 and 1; index 2 is the first one past the end and
    // yields null.
    EXPECT_EQ(users->GetKeyAtIndex(2), nullptr);
}

// Pairs each of the three notification kinds with a different status, and checks that the kind and
// the status name both come through.
TEST(SchemaAccessors, ImdnStatusNamesPerNotification)
{
    struct Case {
        const char* notification;
        const char* status;
    };
    for (const Case c : {Case{"delivery-notification", "delivered"}, Case{"display-notification", "error"},
                         Case{"processing-notification", "stored"}}) {
        ContextPtr ctx = MakeContext(ZU_XML_SCHEMA_IMDN);
        // For the first case this builds
        // <delivery-notification><status><delivered/></status></delivery-notification> inside the
        // imdn root.
        const std::string text = std::string(R"(<imdn xmlns="urn:ietf:params:xml:ns:imdn"><message-id>1</message-id><)") +
                                 c.notification + "><status><" + c.status + "/></status></" + c.notification + "></imdn>";
        auto* imdn = static_cast<zu_imdn*>(ctx->GetUnMarshaller()->UnMarshall(text.c_str()));
        ASSERT_NE(imdn, nullptr);
        // Takes the first getter that is not null, so the order matters only if several were set.
        // For display-notification the delivery getter gives null and the second one supplies the
        // element; the local name check below confirms it is the right kind.
        zu_imdnNotification* found = imdn->getDeliveryNotification() ? imdn->getDeliveryNotification()
                                     : imdn->getDisplayNotification() ? imdn->getDisplayNotification()
                                                                      : imdn->getProcessingNotification();
        ASSERT_NE(found, nullptr);
        EXPECT_STREQ(found->GetLocalName(), c.notification);
        // The status is carried by the name of an empty child element, not by text, which is why
        // it is read as a child name.
        EXPECT_STREQ(found->getStatus()->getFirstChildName(), c.status);
        EXPECT_EQ(imdn->getDatetimeValue(), nullptr); // absent is NULL
    }
}

TEST(SchemaAccessors, WapProvisioningTree)
{
    ContextPtr ctx = MakeContext(ZU_XML_SCHEMA_WAP_PROVISIONING);
    auto* doc = static_cast<zu_wap_provisioningdoc*>(ctx->GetUnMarshaller()->UnMarshall(
        R"(<wap-provisioningdoc version="1.1"><characteristic type="VERS"><parm name="version" value="5"/></characteristic>)"
        R"(<characteristic type="APPLICATION"><parm name="AppID" value=""/><characteristic type="IM"><parm name="x"/>)"
        R"(</characteristic></characteristic></wap-provisioningdoc>)"));
    ASSERT_NE(doc, nullptr);
    ZuSingleElementList* top = doc->getCharacteristicList();
    // The document has three characteristic elements, but the list holds direct children only:
    // VERS and APPLICATION. IM is nested and is reached through APPLICATION's own list.
    ASSERT_EQ(top->GetCount(), 2);
    auto* vers = static_cast<zu_characteristic*>(top->GetKeyAtIndex(0));
    EXPECT_STREQ(vers->getType(), "VERS");
    auto* version = static_cast<zu_parm*>(vers->getParamList()->GetKeyAtIndex(0));
    EXPECT_STREQ(version->getParmName(), "version");
    EXPECT_STREQ(version->getParmValue(), "5");
    EXPECT_EQ(vers->getCharacteristicList()->GetCount(), 0);
    auto* app = static_cast<zu_characteristic*>(top->GetKeyAtIndex(1));
    // An attribute present but empty gives an empty string, while the parm named x, which has no
    // value attribute, gives null at the end of this test. Callers can rely on that difference.
    EXPECT_STREQ(static_cast<zu_parm*>(app->getParamList()->GetKeyAtIndex(0))->getParmValue(), "");
    auto* im = static_cast<zu_characteristic*>(app->getCharacteristicList()->GetKeyAtIndex(0));
    EXPECT_STREQ(im->getType(), "IM");
    EXPECT_EQ(static_cast<zu_parm*>(im->getParamList()->GetKeyAtIndex(0))->getParmValue(), nullptr);
}

// Covers text attributes that are converted: version to an unsigned number, fullState to 0 for
// "false", and the instance state to an enumerator.
TEST(SchemaAccessors, RlmiNumbersAndInstanceStates)
{
    ContextPtr ctx = MakeContext(ZU_XML_SCHEMA_RLMI);
    auto* list = static_cast<zu_list*>(ctx->GetUnMarshaller()->UnMarshall(
        R"(<list xmlns="urn:ietf:params:xml:ns:rlmi" uri="sip:l@x" version="42" fullState="false"><resource uri="sip:a@x">)"
        R"(<instance id="1" state="active"/><instance id="2" state="pending"/><instance id="3" state="terminated"/>)"
        R"(<instance id="4" state="bogus"/><instance id="5"/></resource></list>)"));
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->getVersionValue(), 42u);
    EXPECT_EQ(list->getFullStateValue(), 0u);
    EXPECT_EQ(list->getNameList()->GetCount(), 0);
    auto* res = static_cast<zu_resource*>(list->getResourceList()->GetKeyAtIndex(0));
    ZuSingleElementList* inst = res->getInstanceList();
    ASSERT_EQ(inst->GetCount(), 5);
    // Entries line up with instance ids 1 to 5. An unrecognised state ("bogus") and a missing one
    // both map to kUnknown, so the getter alone cannot tell them apart.
    const unsigned expected[] = {zu_instance::kActive, zu_instance::kPending, zu_instance::kTerminated,
                                 zu_instance::kUnknown, zu_instance::kUnknown};
    for (unsigned short i = 0; i < 5; ++i)
        EXPECT_EQ(static_cast<zu_instance*>(inst->GetKeyAtIndex(i))->getStateValue(), expected[i]) << i;
}

TEST(SchemaAccessors, IsComposingRefreshParsesOnlyNumbers)
{
    struct Case {
        const char* refresh;
        unsigned value;
    };
    // Anything that is not wholly an unsigned number in range reads as 0: "-1" does not wrap round
    // to a huge value, "12a" does not yield its leading 12, and 4294967296 is 2 to the power 32,
    // one more than 32 bits can hold. A result of 0 therefore does not show whether the text was
    // valid.
    for (const Case c : {Case{"90", 90}, Case{"", 0}, Case{"-1", 0}, Case{"4294967296", 0}, Case{"12a", 0}}) {
        ContextPtr ctx = MakeContext(ZU_XML_SCHEMA_ISCOMPOSING);
        const std::string text = std::string(R"(<isComposing xmlns="urn:ietf:params:xml:ns:im-iscomposing"><state>active</state><refresh>)") +
                                 c.refresh + "</refresh></isComposing>";
        auto* ic = static_cast<zu_isComposing*>(ctx->GetUnMarshaller()->UnMarshall(text.c_str()));
        ASSERT_NE(ic, nullptr);
        EXPECT_EQ(ic->getRefreshValue(), c.value) << c.refresh;
    }
}

TEST(SchemaAccessors, TupleExtensionsKeepDocumentOrderAndUnknownNamespaces)
{
    ContextPtr ctx = MakeContext(ZU_XML_SCHEMA_PIDF);
    // The middle extension, servcaps, declares its namespace as the default instead of using the
    // caps prefix, so it can only be recognised by namespace URI.
    auto* p = static_cast<zu_presence*>(ctx->GetUnMarshaller()->UnMarshall(
        R"(<presence xmlns="urn:ietf:params:xml:ns:pidf" entity="sip:a@x"><tuple id="t"><status><basic>open</basic></status>)"
        R"(<x:one xmlns:x="urn:x"/><servcaps xmlns="urn:ietf:params:xml:ns:pidf:caps"/><y:three xmlns:y="urn:y"/>)"
        R"(</tuple></presence>)"));
    ASSERT_NE(p, nullptr);
    auto* t = static_cast<zu_tuple*>(p->getTupleList()->GetKeyAtIndex(0));
    ZuSingleElementList* ext = t->getExtensionList();
    // Only the three children outside the tuple's own vocabulary count; status is not among them.
    ASSERT_EQ(ext->GetCount(), 3);
    EXPECT_STREQ(ext->GetKeyAtIndex(0)->GetNamespaceUri(), "urn:x");
    // dynamic_cast is deliberate here: it tests the runtime type, proving a typed object was
    // created, where a static_cast would succeed for any element.
    EXPECT_NE(dynamic_cast<zu_ns_caps_servcaps*>(ext->GetKeyAtIndex(1)), nullptr);
    EXPECT_STREQ(ext->GetKeyAtIndex(2)->GetLocalName(), "three");
    EXPECT_EQ(t->getContact(), nullptr);
    EXPECT_EQ(t->getTimestampValue(), nullptr);
}

} // namespace
