// The refresh's one-pass look-up answers as GetServiceVersion does.
#include <gtest/gtest.h>

#include "widl/ServiceKeys.h"
#include "widl_test_util.h"

namespace {

TEST(WidlVersionBatch, AnswersAsTheLineScan) {
  CWIDLDoc doc;
  // 華 = C8 41 and 學 = 8C 57: trail bytes that are the codes of 'A' and 'W'.
  ASSERT_TRUE(widltest::SetText(doc,
                                "<widl>"
                                "<binding name='Mail' type='x'></binding>"
                                "<service name='Mail' extend='Box' provider='Web' ver='0041'/>"
                                "<service name='MAIL' extend='box' provider='WEB' ver='0099'/>"
                                "<service name='\xC8\x41\x8C\x57Net' extend='' provider='p' ver=''/>"
                                "<service name='\xC8\x61\x8C\x77net' extend='' provider='p' ver='0002'/>"
                                "<service name='short' ver='7'/>"
                                "<service name='mail' extend='box' provider='other' ver='0003'/>"
                                "<variable name='mail' extend='box' provider='web' ver='0555'/>"
                                "</widl>"));
  struct Key {
    const char* name;
    const char* extend;
    const char* provider;
  };
  const Key keys[] = {
      {"mail", "box", "web"},           {"MAIL", "BOX", "WEB"},          {"Mail", "Box", "Web"},
      {"mail", "box", "other"},         {"mail", "box", ""},             {"mail", "", "web"},
      {"\xC8\x41\x8C\x57net", "", "p"}, {"\xC8\x41\x8C\x57NET", "", "P"}, {"\xC8\x61\x8C\x77NET", "", "p"},
      {"\xC8\x61\x8C\x57net", "", "p"}, {"short", "", ""},               {"SHORT", "", ""},
      {"shor", "", ""},                 {"", "", ""},                    {"mail ", "box", "web"},
  };
  tarvik_widl::CVersionBatch batch;
  for (const Key& k : keys) batch.Add(k.name, k.extend, k.provider);
  batch.Run(doc);
  for (const Key& k : keys) {
    SCOPED_TRACE(std::string(k.name) + "|" + k.extend + "|" + k.provider);
    CString byScan = "unset", byBatch = "unset";
    const int scan = doc.GetServiceVersion(k.name, k.extend, k.provider, byScan);
    EXPECT_EQ(batch.Find(k.name, k.extend, k.provider, byBatch), scan);
    EXPECT_EQ(widltest::Str(byBatch), widltest::Str(byScan));
  }
  CString v = "keep";
  EXPECT_EQ(batch.Find("never", "added", "", v), -1);
  EXPECT_EQ(v, "keep");
  ASSERT_EQ(batch.Find("MAIL", "box", "web", v), 1);
  EXPECT_EQ(v, "0041") << "the first matching line, not a later case variant";
}

}  // namespace
