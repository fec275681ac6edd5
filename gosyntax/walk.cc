// The tree walk keeps the nodes still to visit on an explicit stack: children
// are pushed last-first so that they come off in source order.

#include "gosyntax/walk.h"

#include <vector>

namespace gosyntax {
namespace {

class ChildPusher {
 public:
  explicit ChildPusher(std::vector<Node*>& stack) : stack_(stack), mark_(stack.size()) {}
  // Children are added in walk order; Done reverses them on the stack.
  void Add(Node* n) {
    if (n != nullptr) stack_.push_back(n);
  }
  template <class T>
  void AddList(List<T> list) {
    for (T* n : list) Add(n);
  }
  ~ChildPusher() {
    size_t i = mark_, j = stack_.size();
    while (i + 1 < j) std::swap(stack_[i++], stack_[--j]);
  }

 private:
  std::vector<Node*>& stack_;
  size_t mark_;
};

void PushChildren(Node* n, std::vector<Node*>& stack) {
  ChildPusher c(stack);
  switch (n->kind) {
    case NodeKind::BadExpr:
    case NodeKind::Ident:
    case NodeKind::BasicLit:
    case NodeKind::BadStmt:
    case NodeKind::EmptyStmt:
    case NodeKind::BadDecl:
      break;
    case NodeKind::Ellipsis:
      c.Add(static_cast<Ellipsis*>(n)->elt);
      break;
    case NodeKind::FuncLit: {
      auto* x = static_cast<FuncLit*>(n);
      c.Add(x->type);
      c.Add(x->body);
      break;
    }
    case NodeKind::CompositeLit: {
      auto* x = static_cast<CompositeLit*>(n);
      c.Add(x->type);
      c.AddList(x->elts);
      break;
    }
    case NodeKind::ParenExpr:
      c.Add(static_cast<ParenExpr*>(n)->x);
      break;
    case NodeKind::SelectorExpr: {
      auto* x = static_cast<SelectorExpr*>(n);
      c.Add(x->x);
      c.Add(x->sel);
      break;
    }
    case NodeKind::IndexExpr: {
      auto* x = static_cast<IndexExpr*>(n);
      c.Add(x->x);
      c.Add(x->index);
      break;
    }
    case NodeKind::IndexListExpr: {
      auto* x = static_cast<IndexListExpr*>(n);
      c.Add(x->x);
      c.AddList(x->indices);
      break;
    }
    case NodeKind::SliceExpr: {
      auto* x = static_cast<SliceExpr*>(n);
      c.Add(x->x);
      c.Add(x->low);
      c.Add(x->high);
      c.Add(x->max);
      break;
    }
    case NodeKind::TypeAssertExpr: {
      auto* x = static_cast<TypeAssertExpr*>(n);
      c.Add(x->x);
      c.Add(x->type);
      break;
    }
    case NodeKind::CallExpr: {
      auto* x = static_cast<CallExpr*>(n);
      c.Add(x->fun);
      c.AddList(x->args);
      break;
    }
    case NodeKind::StarExpr:
      c.Add(static_cast<StarExpr*>(n)->x);
      break;
    case NodeKind::UnaryExpr:
      c.Add(static_cast<UnaryExpr*>(n)->x);
      break;
    case NodeKind::BinaryExpr: {
      auto* x = static_cast<BinaryExpr*>(n);
      c.Add(x->x);
      c.Add(x->y);
      break;
    }
    case NodeKind::KeyValueExpr: {
      auto* x = static_cast<KeyValueExpr*>(n);
      c.Add(x->key);
      c.Add(x->value);
      break;
    }
    case NodeKind::ArrayType: {
      auto* x = static_cast<ArrayType*>(n);
      c.Add(x->len);
      c.Add(x->elt);
      break;
    }
    case NodeKind::StructType:
      c.Add(static_cast<StructType*>(n)->fields);
      break;
    case NodeKind::FuncType: {
      auto* x = static_cast<FuncType*>(n);
      c.Add(x->type_params);
      c.Add(x->params);
      c.Add(x->results);
      break;
    }
    case NodeKind::InterfaceType:
      c.Add(static_cast<InterfaceType*>(n)->methods);
      break;
    case NodeKind::MapType: {
      auto* x = static_cast<MapType*>(n);
      c.Add(x->key);
      c.Add(x->value);
      break;
    }
    case NodeKind::ChanType:
      c.Add(static_cast<ChanType*>(n)->value);
      break;
    case NodeKind::Field: {
      auto* x = static_cast<Field*>(n);
      c.AddList(x->names);
      c.Add(x->type);
      c.Add(x->tag);
      break;
    }
    case NodeKind::FieldList:
      c.AddList(static_cast<FieldList*>(n)->list);
      break;
    case NodeKind::DeclStmt:
      c.Add(static_cast<DeclStmt*>(n)->decl);
      break;
    case NodeKind::LabeledStmt: {
      auto* x = static_cast<LabeledStmt*>(n);
      c.Add(x->label);
      c.Add(x->stmt);
      break;
    }
    case NodeKind::ExprStmt:
      c.Add(static_cast<ExprStmt*>(n)->x);
      break;
    case NodeKind::SendStmt: {
      auto* x = static_cast<SendStmt*>(n);
      c.Add(x->chan);
      c.Add(x->value);
      break;
    }
    case NodeKind::IncDecStmt:
      c.Add(static_cast<IncDecStmt*>(n)->x);
      break;
    case NodeKind::AssignStmt: {
      auto* x = static_cast<AssignStmt*>(n);
      c.AddList(x->lhs);
      c.AddList(x->rhs);
      break;
    }
    case NodeKind::GoStmt:
      c.Add(static_cast<GoStmt*>(n)->call);
      break;
    case NodeKind::DeferStmt:
      c.Add(static_cast<DeferStmt*>(n)->call);
      break;
    case NodeKind::ReturnStmt:
      c.AddList(static_cast<ReturnStmt*>(n)->results);
      break;
    case NodeKind::BranchStmt:
      c.Add(static_cast<BranchStmt*>(n)->label);
      break;
    case NodeKind::BlockStmt:
      c.AddList(static_cast<BlockStmt*>(n)->list);
      break;
    case NodeKind::IfStmt: {
      auto* x = static_cast<IfStmt*>(n);
      c.Add(x->init);
      c.Add(x->cond);
      c.Add(x->body);
      c.Add(x->else_stmt);
      break;
    }
    case NodeKind::CaseClause: {
      auto* x = static_cast<CaseClause*>(n);
      c.AddList(x->list);
      c.AddList(x->body);
      break;
    }
    case NodeKind::SwitchStmt: {
      auto* x = static_cast<SwitchStmt*>(n);
      c.Add(x->init);
      c.Add(x->tag);
      c.Add(x->body);
      break;
    }
    case NodeKind::TypeSwitchStmt: {
      auto* x = static_cast<TypeSwitchStmt*>(n);
      c.Add(x->init);
      c.Add(x->assign);
      c.Add(x->body);
      break;
    }
    case NodeKind::CommClause: {
      auto* x = static_cast<CommClause*>(n);
      c.Add(x->comm);
      c.AddList(x->body);
      break;
    }
    case NodeKind::SelectStmt:
      c.Add(static_cast<SelectStmt*>(n)->body);
      break;
    case NodeKind::ForStmt: {
      auto* x = static_cast<ForStmt*>(n);
      c.Add(x->init);
      c.Add(x->cond);
      c.Add(x->post);
      c.Add(x->body);
      break;
    }
    case NodeKind::RangeStmt: {
      auto* x = static_cast<RangeStmt*>(n);
      c.Add(x->key);
      c.Add(x->value);
      c.Add(x->x);
      c.Add(x->body);
      break;
    }
    case NodeKind::ImportSpec: {
      auto* x = static_cast<ImportSpec*>(n);
      c.Add(x->name);
      c.Add(x->path);
      break;
    }
    case NodeKind::ValueSpec: {
      auto* x = static_cast<ValueSpec*>(n);
      c.AddList(x->names);
      c.Add(x->type);
      c.AddList(x->values);
      break;
    }
    case NodeKind::TypeSpec: {
      auto* x = static_cast<TypeSpec*>(n);
      c.Add(x->name);
      c.Add(x->type_params);
      c.Add(x->type);
      break;
    }
    case NodeKind::GenDecl:
      c.AddList(static_cast<GenDecl*>(n)->specs);
      break;
    case NodeKind::FuncDecl: {
      auto* x = static_cast<FuncDecl*>(n);
      c.Add(x->recv);
      c.Add(x->name);
      c.Add(x->type);
      c.Add(x->body);
      break;
    }
    case NodeKind::File: {
      auto* x = static_cast<File*>(n);
      c.Add(x->name);
      c.AddList(x->decls);
      break;
    }
  }
}

}  // namespace

void Walk(Node* root, const std::function<bool(Node*)>& visit) {
  if (root == nullptr) return;
  std::vector<Node*> stack;
  stack.reserve(256);
  stack.push_back(root);
  while (!stack.empty()) {
    Node* n = stack.back();
    stack.pop_back();
    if (visit(n)) PushChildren(n, stack);
  }
}

}  // namespace gosyntax
