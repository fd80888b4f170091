#pragma once

#include <cstddef>

// Bounds on what the reader accepts and the writer produces; each keeps a
// hostile peer from turning a document into unbounded memory or time.
struct XmlLimits {
    static constexpr size_t kMaxDocument = 1024 * 1024;
    static constexpr size_t kMaxDepth = 32;
    static constexpr size_t kMaxNodes = 50000;
    static constexpr size_t kMaxAttributes = 32;
    static constexpr size_t kMaxValue = 64 * 1024;
};

// Names of the rules that refuse a document (XMLUnMarshaller::GetLastError).
struct XmlErrors {
    static constexpr const char* kNullInput = "null input";
    static constexpr const char* kTooLarge = "document above 1 MiB";
    static constexpr const char* kEncoding = "encoding not UTF-8";
    static constexpr const char* kInternalSubset = "DOCTYPE with internal subset";
    static constexpr const char* kEntityDeclaration = "entity declaration";
    static constexpr const char* kReference = "reference other than predefined entity or character";
    static constexpr const char* kNotWellFormed = "not well-formed";
    static constexpr const char* kUndeclaredPrefix = "undeclared prefix";
    static constexpr const char* kDepth = "depth above 32";
    static constexpr const char* kNodes = "more than 50000 nodes";
    static constexpr const char* kAttributes = "more than 32 attributes";
    static constexpr const char* kValueTooLong = "text or attribute above 64 KiB";
    static constexpr const char* kWrongRoot = "wrong root element";
    static constexpr const char* kNoMemory = "out of memory";
    static constexpr const char* kForeignElement = "element of another context";
    static constexpr const char* kInvalidName = "invalid name";
};
