#include <gtest/gtest.h>
#include "linedoc/XMLDoc.h"
TEST(LineDoc, Builds) { CXMLDoc d; EXPECT_EQ(d.GetLineCount(), 0); }
