// A name generator for the cases of a table run with
// INSTANTIATE_TEST_SUITE_P, taken from a text of each row (CaseName).
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "tests/support/texts.h"

namespace testsupport {

// The name generator that names each case by `Text` of its row: a member
// (&Row::what) or a function of the row. For example
//   INSTANTIATE_TEST_SUITE_P(Table, RowTest, testing::ValuesIn(kRows),
//                            testsupport::CaseNamesBy<&Row::what>());
template <auto Text>
struct CaseNamesBy {
  template <typename Row>
  std::string operator()(const testing::TestParamInfo<Row>& info) const {
    return CaseName(std::invoke(Text, info.param));
  }
};

}  // namespace testsupport
