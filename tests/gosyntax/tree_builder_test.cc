// Lists built one inside another on the shared element stack: each list gets
// exactly the elements pushed to it, a long one keeps the stack's storage,
// and a list abandoned half-built (a parse that gives up) leaves the stack
// as it found it.

#include "gosyntax/tree_builder.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace gosyntax {
namespace {

class TreeBuilderTest : public ::testing::Test {
 protected:
  // An identifier whose name is appended to the source text.
  Ident* Id(std::string_view name) {
    Ident* id = tree_.New<Ident>();
    id->name_pos = static_cast<Pos32>(text_.size());
    id->name.length = static_cast<uint32_t>(name.size());
    text_ += name;
    return id;
  }
  std::string_view Name(const Ident* id) const { return NameOf(id, {text_, 0}); }
  std::string Names(List<Ident> list) const {
    std::string out;
    for (Ident* id : list) out += Name(id);
    return out;
  }

  std::string text_;
  Arena arena_;
  TreeBuilder tree_{arena_};
};

TEST_F(TreeBuilderTest, NestedListsTakeOnlyTheirOwnElements) {
  ListBuilder<Ident> outer(tree_);
  outer.Push(Id("a"));
  List<Ident> inner_list;
  {
    ListBuilder<Ident> inner(tree_);
    inner.Push(Id("x"));
    inner.Push(Id("y"));
    EXPECT_EQ(inner.size(), 2u);
    inner_list = inner.Finish();
  }
  outer.Push(Id("b"));
  {
    ListBuilder<Ident> empty(tree_);
    List<Ident> none = empty.Finish();
    EXPECT_TRUE(none.empty());
    EXPECT_EQ(none.begin(), none.end());
  }
  EXPECT_EQ(outer.size(), 2u);
  List<Ident> outer_list = outer.Finish();
  EXPECT_EQ(Names(inner_list), "xy");
  EXPECT_EQ(Names(outer_list), "ab");
}

// A list finished inside the scope of an outer one leaves the outer list
// free to take elements at once, before the inner builder goes.
TEST_F(TreeBuilderTest, OuterListTakesElementsOnceTheInnerIsFinished) {
  ListBuilder<Ident> outer(tree_);
  for (std::string_view word : {"xy", "z"}) {
    ListBuilder<Ident> inner(tree_);
    for (size_t i = 0; i < word.size(); i++) inner.Push(Id(word.substr(i, 1)));
    EXPECT_EQ(Names(inner.Finish()), word);
    outer.Push(Id(word));
  }
  List<Ident> list = outer.Finish();
  EXPECT_EQ(Names(list), "xyz");
  ASSERT_EQ(list.size, 2u);
  EXPECT_EQ(Name(list[0]), "xy");
  EXPECT_EQ(Name(list[1]), "z");
}

// A long list keeps the stack's storage as its array; the lists around it
// go on with their own elements, on a new stack.
TEST_F(TreeBuilderTest, LongListsKeepTheStacksStorage) {
  ListBuilder<Ident> outer(tree_);
  outer.Push(Id("a"));
  List<Ident> longs[2];
  for (List<Ident>& list : longs) {
    ListBuilder<Ident> inner(tree_);
    for (int i = 0; i < 100000; i++) inner.Push(Id(i % 2 == 0 ? "x" : "y"));
    list = inner.Finish();
    outer.Push(Id("b"));
  }
  ListBuilder<Ident> after(tree_);
  after.Push(Id("c"));
  after.Push(Id("d"));
  EXPECT_EQ(Names(after.Finish()), "cd");
  EXPECT_EQ(Names(outer.Finish()), "abb");
  for (const List<Ident>& list : longs) {
    ASSERT_EQ(list.size, 100000u);
    EXPECT_EQ(Name(list[0]), "x");
    EXPECT_EQ(Name(list[99999]), "y");
    EXPECT_EQ(Names(list).substr(0, 6), "xyxyxy");
  }
}

TEST_F(TreeBuilderTest, AbandonedListLeavesTheStackAsItWas) {
  ListBuilder<Ident> outer(tree_);
  outer.Push(Id("a"));
  try {
    ListBuilder<Ident> inner(tree_);
    // More than the stack's first size, so that it grows on the way.
    for (int i = 0; i < 2000; i++) inner.Push(Id("x"));
    throw std::runtime_error("the parse gives up");
  } catch (const std::runtime_error&) {
  }
  outer.Push(Id("b"));
  EXPECT_EQ(Names(outer.Finish()), "ab");
}

TEST_F(TreeBuilderTest, NodesComeZeroedWithTheirKind) {
  auto* call = tree_.New<CallExpr>();
  EXPECT_EQ(call->kind, NodeKind::CallExpr);
  EXPECT_EQ(call->fun, nullptr);
  EXPECT_EQ(call->lparen, 0u);
  EXPECT_TRUE(call->args.empty());
  List<Node> one = tree_.ListOf<Node>(call);
  ASSERT_EQ(one.size, 1u);
  EXPECT_EQ(one[0], call);
}

}  // namespace
}  // namespace gosyntax
