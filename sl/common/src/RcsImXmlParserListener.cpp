/*
 * Gives every listener callback an empty body, so that a derived class implements only the events
 * it needs and the parsers can report the others without any effect.
 */
#include "RcsImXmlParserListener.h"

RcsImXmlParserListener::~RcsImXmlParserListener() = default;

void RcsImXmlParserListener::IsComposingLocalEvent(const char*) {}
void RcsImXmlParserListener::IsComposingRemoteEvent(int, const char*) {}
void RcsImXmlParserListener::ImdnDeliveryStatus(char*, char*, KRCS_DELIVERY_STATUS, char*) {}
void RcsImXmlParserListener::ImdnDeliverStatusXml(const char*) {}
void RcsImXmlParserListener::OnResourceListParsed(KRCS_RECIPIENT_INFO*, unsigned short, char*) {}
void RcsImXmlParserListener::OnConferenceInfoParsed(unsigned int, void*) {}
