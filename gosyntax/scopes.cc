// The limit on nested scopes. After the parse, Go resolves identifiers to
// their declarations, opening a scope for each function, block, control
// clause, struct, interface and generic type, and gives up when scopes nest
// more than a thousand deep. The tree is visited here in that same order, so
// that the first scope beyond the limit is the same one.

#include "gosyntax/scopes.h"

#include "gosyntax/limits.h"

namespace gosyntax {
namespace {

struct ScopeTooDeep {
  Pos pos;
};

class ScopeWalker {
 public:
  void Walk(const Node* n);

 private:
  // Opens a scope for the rest of the enclosing visit.
  struct Scope {
    Scope(ScopeWalker* w, Pos pos) : w(w) {
      if (++w->depth_ > kLimits.scope_depth) throw ScopeTooDeep{pos};
    }
    ~Scope() { w->depth_--; }
    ScopeWalker* w;
  };

  template <class T>
  void WalkList(List<T> list) {
    for (const T* n : list) Walk(n);
  }
  void ResolveList(const FieldList* list) {
    if (list == nullptr) return;
    for (const Field* f : list->list) Walk(f->type);
  }
  void WalkFuncType(const FuncType* t) {
    ResolveList(t->params);
    ResolveList(t->results);
  }
  void WalkRecv(const FieldList* recv);

  int depth_ = 1;  // the package scope
};

void ScopeWalker::WalkRecv(const FieldList* recv) {
  if (recv == nullptr || recv->list.empty()) return;
  const Node* type = recv->list[0]->type;
  if (auto* star = As<StarExpr>(type)) type = star->x;
  if (auto* ix = As<IndexExpr>(type)) {
    if (ix->index->kind != NodeKind::Ident) {
      Walk(ix->x);
      Walk(ix->index);
    } else {
      Walk(ix->x);
    }
  } else if (auto* il = As<IndexListExpr>(type)) {
    Walk(il->x);
    for (const Node* e : il->indices) {
      if (e->kind != NodeKind::Ident) Walk(e);
    }
  } else {
    Walk(type);
  }
  for (uint32_t i = 1; i < recv->list.size; i++) Walk(recv->list[i]->type);
}

void ScopeWalker::Walk(const Node* n) {
  if (n == nullptr) return;
  switch (n->kind) {
    case NodeKind::FuncLit: {
      auto* x = static_cast<const FuncLit*>(n);
      Scope s(this, NodePos(x));
      WalkFuncType(x->type);
      if (x->body != nullptr) WalkList(x->body->list);
      return;
    }
    case NodeKind::SelectorExpr:
      Walk(static_cast<const SelectorExpr*>(n)->x);
      return;
    case NodeKind::StructType: {
      auto* x = static_cast<const StructType*>(n);
      Scope s(this, x->struct_pos);
      ResolveList(x->fields);
      return;
    }
    case NodeKind::FuncType: {
      auto* x = static_cast<const FuncType*>(n);
      Scope s(this, NodePos(x));
      WalkFuncType(x);
      return;
    }
    case NodeKind::CompositeLit: {
      auto* x = static_cast<const CompositeLit*>(n);
      Walk(x->type);
      for (const Node* e : x->elts) {
        if (auto* kv = As<KeyValueExpr>(e)) {
          if (kv->key->kind != NodeKind::Ident) Walk(kv->key);
          Walk(kv->value);
        } else {
          Walk(e);
        }
      }
      return;
    }
    case NodeKind::InterfaceType: {
      auto* x = static_cast<const InterfaceType*>(n);
      Scope s(this, x->interface);
      ResolveList(x->methods);
      return;
    }
    case NodeKind::LabeledStmt:
      Walk(static_cast<const LabeledStmt*>(n)->stmt);
      return;
    case NodeKind::AssignStmt: {
      auto* x = static_cast<const AssignStmt*>(n);
      WalkList(x->rhs);
      if (x->tok != Token::DEFINE) WalkList(x->lhs);
      return;
    }
    case NodeKind::BlockStmt: {
      auto* x = static_cast<const BlockStmt*>(n);
      Scope s(this, x->lbrace);
      WalkList(x->list);
      return;
    }
    case NodeKind::IfStmt: {
      auto* x = static_cast<const IfStmt*>(n);
      Scope s(this, x->if_pos);
      Walk(x->init);
      Walk(x->cond);
      Walk(x->body);
      Walk(x->else_stmt);
      return;
    }
    case NodeKind::CaseClause: {
      auto* x = static_cast<const CaseClause*>(n);
      WalkList(x->list);
      Scope s(this, x->case_pos);
      WalkList(x->body);
      return;
    }
    case NodeKind::SwitchStmt: {
      auto* x = static_cast<const SwitchStmt*>(n);
      Scope s(this, x->switch_pos);
      Walk(x->init);
      if (x->tag != nullptr) {
        if (x->init != nullptr) {
          Scope tag(this, NodePos(x->tag));
          Walk(x->tag);
          if (x->body != nullptr) WalkList(x->body->list);
          return;
        }
        Walk(x->tag);
      }
      if (x->body != nullptr) WalkList(x->body->list);
      return;
    }
    case NodeKind::TypeSwitchStmt: {
      auto* x = static_cast<const TypeSwitchStmt*>(n);
      if (x->init != nullptr) {
        Scope s(this, x->switch_pos);
        Walk(x->init);
        Scope a(this, NodePos(x->assign));
        Walk(x->assign);
        if (x->body != nullptr) WalkList(x->body->list);
        return;
      }
      Scope a(this, NodePos(x->assign));
      Walk(x->assign);
      if (x->body != nullptr) WalkList(x->body->list);
      return;
    }
    case NodeKind::CommClause: {
      auto* x = static_cast<const CommClause*>(n);
      Scope s(this, x->case_pos);
      Walk(x->comm);
      WalkList(x->body);
      return;
    }
    case NodeKind::SelectStmt: {
      auto* x = static_cast<const SelectStmt*>(n);
      if (x->body != nullptr) WalkList(x->body->list);
      return;
    }
    case NodeKind::ForStmt: {
      auto* x = static_cast<const ForStmt*>(n);
      Scope s(this, x->for_pos);
      Walk(x->init);
      Walk(x->cond);
      Walk(x->post);
      Walk(x->body);
      return;
    }
    case NodeKind::RangeStmt: {
      auto* x = static_cast<const RangeStmt*>(n);
      Scope s(this, x->for_pos);
      Walk(x->x);
      const Node* lhs[2] = {x->key, x->value};
      for (const Node* e : lhs) {
        if (e == nullptr) continue;
        if (x->tok == Token::DEFINE) {
          const Node* u = e;
          while (auto* p = As<ParenExpr>(u)) u = p->x;
          if (u != nullptr && u->kind != NodeKind::Ident) Walk(u);
        } else {
          Walk(e);
        }
      }
      Walk(x->body);
      return;
    }
    case NodeKind::GenDecl: {
      auto* x = static_cast<const GenDecl*>(n);
      if (x->tok == Token::CONST || x->tok == Token::VAR) {
        for (const Node* spec : x->specs) {
          auto* v = static_cast<const ValueSpec*>(spec);
          WalkList(v->values);
          Walk(v->type);
        }
      } else if (x->tok == Token::TYPE) {
        // The scope of each generic type stays open to the end of the
        // declaration.
        int opened = 0;
        try {
          for (const Node* spec : x->specs) {
            auto* t = static_cast<const TypeSpec*>(spec);
            if (t->type_params != nullptr) {
              if (++depth_ > kLimits.scope_depth) throw ScopeTooDeep{t->name->name_pos};
              opened++;
              ResolveList(t->type_params);
            }
            Walk(t->type);
          }
        } catch (...) {
          depth_ -= opened;
          throw;
        }
        depth_ -= opened;
      }
      return;
    }
    case NodeKind::FuncDecl: {
      auto* x = static_cast<const FuncDecl*>(n);
      Scope s(this, NodePos(x));
      WalkRecv(x->recv);
      if (x->type->type_params != nullptr) ResolveList(x->type->type_params);
      ResolveList(x->type->params);
      ResolveList(x->type->results);
      if (x->body != nullptr) WalkList(x->body->list);
      return;
    }
    // The resolver has no rule for these kinds: their children in walk
    // order (an identifier, or a branch's label, has nothing that opens a
    // scope). There is no default, so that a new kind is a compile error
    // here until it is given its rule or put among these.
    case NodeKind::BadExpr:
    case NodeKind::Ident:
    case NodeKind::Ellipsis:
    case NodeKind::BasicLit:
    case NodeKind::ParenExpr:
    case NodeKind::IndexExpr:
    case NodeKind::IndexListExpr:
    case NodeKind::SliceExpr:
    case NodeKind::TypeAssertExpr:
    case NodeKind::CallExpr:
    case NodeKind::StarExpr:
    case NodeKind::UnaryExpr:
    case NodeKind::BinaryExpr:
    case NodeKind::KeyValueExpr:
    case NodeKind::ArrayType:
    case NodeKind::MapType:
    case NodeKind::ChanType:
    case NodeKind::Field:
    case NodeKind::FieldList:
    case NodeKind::BadStmt:
    case NodeKind::DeclStmt:
    case NodeKind::EmptyStmt:
    case NodeKind::ExprStmt:
    case NodeKind::SendStmt:
    case NodeKind::IncDecStmt:
    case NodeKind::GoStmt:
    case NodeKind::DeferStmt:
    case NodeKind::ReturnStmt:
    case NodeKind::BranchStmt:
    case NodeKind::ImportSpec:
    case NodeKind::ValueSpec:
    case NodeKind::TypeSpec:
    case NodeKind::BadDecl:
    case NodeKind::File:
      ForEachChild(n, [this](const Node* child) { Walk(child); });
      return;
  }
}

}  // namespace

// The walk above opens at most three scopes for one nesting level of the
// parse (a switch, its tag and a case), and a group of generic type
// declarations keeps one open per type to the group's end.
int64_t ScopeDepthBound(int nest_level, int generic_group) {
  return int64_t{4 + generic_group} * (nest_level + 1) + generic_group + 2;
}

bool CheckScopeDepth(const File* file, Pos* pos) {
  ScopeWalker w;
  try {
    for (const Node* d : file->decls) w.Walk(d);
  } catch (const ScopeTooDeep& e) {
    *pos = e.pos;
    return false;
  }
  return true;
}

}  // namespace gosyntax
