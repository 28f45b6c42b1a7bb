#include "app/i18n.h"
#include <gtest/gtest.h>
TEST(I18n, UnknownKeyIsKey) { EXPECT_EQ(sorvane::_("no_such_key"), "no_such_key"); }
