#pragma once

// Everything of the XML library in one include.
#include "ConferenceInfoDataBinder.h"
#include "IMDNDataBinder.h"
#include "IsComposingDataBinder.h"
#include "PidfDataBinder.h"
#include "ResourceListsDataBinder.h"
#include "RlmiDataBinder.h"
#include "WapProvDataBinder.h"
#include "XMLContext.h"
#include "XMLFactory.h"
#include "XMLMarshaller.h"
#include "XMLUnMarshaller.h"
