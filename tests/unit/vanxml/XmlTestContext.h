#pragma once

#include <memory>

#include "XMLFactory.h"

// Owns a context for the length of a test.
struct ContextDeleter {
    void operator()(XMLContext* c) const { XMLFactory::deleteContext(c); }
};
using ContextPtr = std::unique_ptr<XMLContext, ContextDeleter>;

inline ContextPtr MakeContext(int schemaId) { return ContextPtr(XMLFactory::newInstance(schemaId)); }

#include <string>

#include <gtest/gtest.h>

// Names a parameterised case after its table row.
template <class T>
std::string CaseName(const ::testing::TestParamInfo<T>& p)
{
    return p.param.name;
}
