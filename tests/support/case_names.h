// Names for the cases of a table run with INSTANTIATE_TEST_SUITE_P, taken
// from a text of each row.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>

namespace testsupport {

// `text` with every byte that is not an ASCII letter or digit made '_', as
// GoogleTest wants a case's name: "catalogue type" gives "catalogue_type".
std::string CaseName(std::string_view text);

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
