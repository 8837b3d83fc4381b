// The names of the WIDL format: its four elements and the attributes the
// reader takes from each, in the order it takes them (which is also the
// order the editing operations write them in). One place for the reader, the
// editor, the walker and the commands that read or check WIDL files.
#pragma once

#include <cstddef>

namespace tarvik_widl {

// Elements.
constexpr const char kTagWidl[] = "widl";
constexpr const char kTagService[] = "service";
constexpr const char kTagBinding[] = "binding";
constexpr const char kTagVariable[] = "variable";

// Attributes of the root line.
constexpr const char kAttrName[] = "name";
constexpr const char kAttrVersion[] = "version";
constexpr const char kAttrTemplate[] = "template";
constexpr const char kAttrBaseUrl[] = "baseurl";
constexpr const char kAttrObjMode[] = "objmode";

// Attributes of a service line ("name" as above).
constexpr const char kAttrExtend[] = "extend";
constexpr const char kAttrProvider[] = "provider";
constexpr const char kAttrVer[] = "ver";
constexpr const char kAttrUrl[] = "url";
constexpr const char kAttrHeader[] = "header";
constexpr const char kAttrMethod[] = "method";
constexpr const char kAttrInput[] = "input";
constexpr const char kAttrOutput[] = "output";
constexpr const char kAttrAuthUser[] = "authuser";
constexpr const char kAttrAuthPass[] = "authpass";
constexpr const char kAttrTimeout[] = "timeout";
constexpr const char kAttrRetries[] = "retries";

// Attributes of a binding line: "name" and this.
constexpr const char kAttrType[] = "type";

// Attributes of a variable line ("name" and "type" as above).
constexpr const char kAttrFormName[] = "formname";
constexpr const char kAttrUsage[] = "usage";
constexpr const char kAttrReference[] = "reference";
constexpr const char kAttrValue[] = "value";
constexpr const char kAttrMask[] = "mask";
constexpr const char kAttrNullOK[] = "nullock";  // spelled so in the format

// The attributes of each element in the reader's order.
constexpr const char* const kWidlAttrs[] = {kAttrName, kAttrVersion, kAttrTemplate, kAttrBaseUrl, kAttrObjMode};
constexpr const char* const kServiceAttrs[] = {kAttrName,   kAttrExtend,   kAttrProvider, kAttrVer,      kAttrUrl,
                                               kAttrHeader, kAttrMethod,   kAttrInput,    kAttrOutput,   kAttrAuthUser,
                                               kAttrAuthPass, kAttrTimeout, kAttrRetries};
constexpr const char* const kBindingAttrs[] = {kAttrName, kAttrType};
constexpr const char* const kVariableAttrs[] = {kAttrName,      kAttrFormName, kAttrType, kAttrUsage,
                                                kAttrReference, kAttrValue,    kAttrMask, kAttrNullOK};
constexpr size_t kServiceAttrCount = sizeof(kServiceAttrs) / sizeof(kServiceAttrs[0]);
constexpr size_t kVariableAttrCount = sizeof(kVariableAttrs) / sizeof(kVariableAttrs[0]);

// The variable names the reader renames, and what it renames them to.
constexpr const char kVarUserName[] = "username";
constexpr const char kVarUserNameRead[] = "us";
constexpr const char kVarPassword[] = "password";
constexpr const char kVarPasswordRead[] = "ps";

}  // namespace tarvik_widl
