// Kind names and the source extent of nodes. A node that does not begin (or
// end) with a token of its own begins with its first child and ends with its
// last, in walk order.

#include "gosyntax/ast.h"

namespace gosyntax {
namespace {

Node* FirstChild(const Node* n) {
  Node* first = nullptr;
  ForEachChild(n, [&](Node* child) {
    if (first == nullptr) first = child;
  });
  return first;
}

Node* LastChild(const Node* n) {
  Node* last = nullptr;
  ForEachChild(n, [&](Node* child) { last = child; });
  return last;
}

}  // namespace

std::string_view KindName(NodeKind k) {
#define GOSYNTAX_KIND_NAME(kind, children) #kind,
  static constexpr std::string_view kNames[] = {
      GOSYNTAX_NODES(GOSYNTAX_KIND_NAME, GOSYNTAX_NO_CHILD, GOSYNTAX_NO_CHILD)};
#undef GOSYNTAX_KIND_NAME
  return kNames[static_cast<size_t>(k)];
}

Pos NodePos(const Node* n) {
  while (n != nullptr) {
    switch (n->kind) {
      case NodeKind::BadExpr:
        return static_cast<const BadExpr*>(n)->from;
      case NodeKind::Ident:
        return static_cast<const Ident*>(n)->name_pos;
      case NodeKind::Ellipsis:
        return static_cast<const Ellipsis*>(n)->ellipsis;
      case NodeKind::BasicLit:
        return static_cast<const BasicLit*>(n)->value_pos;
      case NodeKind::CompositeLit: {
        auto* c = static_cast<const CompositeLit*>(n);
        if (c->type == nullptr) return c->lbrace;
        break;
      }
      case NodeKind::ParenExpr:
        return static_cast<const ParenExpr*>(n)->lparen;
      case NodeKind::StarExpr:
        return static_cast<const StarExpr*>(n)->star;
      case NodeKind::UnaryExpr:
        return static_cast<const UnaryExpr*>(n)->op_pos;
      case NodeKind::ArrayType:
        return static_cast<const ArrayType*>(n)->lbrack;
      case NodeKind::StructType:
        return static_cast<const StructType*>(n)->struct_pos;
      case NodeKind::FuncType: {
        // A method of an interface has no "func"; it begins with its
        // parameters.
        auto* t = static_cast<const FuncType*>(n);
        if (t->func != 0 || t->params == nullptr) return t->func;
        n = t->params;
        continue;
      }
      case NodeKind::InterfaceType:
        return static_cast<const InterfaceType*>(n)->interface;
      case NodeKind::MapType:
        return static_cast<const MapType*>(n)->map;
      case NodeKind::ChanType:
        return static_cast<const ChanType*>(n)->begin;
      case NodeKind::Field: {
        auto* f = static_cast<const Field*>(n);
        if (f->names.empty() && f->type == nullptr) return 0;
        break;
      }
      case NodeKind::FieldList: {
        auto* l = static_cast<const FieldList*>(n);
        if (l->opening != 0) return l->opening;
        break;
      }
      case NodeKind::BadStmt:
        return static_cast<const BadStmt*>(n)->from;
      case NodeKind::EmptyStmt:
        return static_cast<const EmptyStmt*>(n)->semicolon;
      case NodeKind::GoStmt:
        return static_cast<const GoStmt*>(n)->go;
      case NodeKind::DeferStmt:
        return static_cast<const DeferStmt*>(n)->defer;
      case NodeKind::ReturnStmt:
        return static_cast<const ReturnStmt*>(n)->return_pos;
      case NodeKind::BranchStmt:
        return static_cast<const BranchStmt*>(n)->tok_pos;
      case NodeKind::BlockStmt:
        return static_cast<const BlockStmt*>(n)->lbrace;
      case NodeKind::IfStmt:
        return static_cast<const IfStmt*>(n)->if_pos;
      case NodeKind::CaseClause:
        return static_cast<const CaseClause*>(n)->case_pos;
      case NodeKind::SwitchStmt:
        return static_cast<const SwitchStmt*>(n)->switch_pos;
      case NodeKind::TypeSwitchStmt:
        return static_cast<const TypeSwitchStmt*>(n)->switch_pos;
      case NodeKind::CommClause:
        return static_cast<const CommClause*>(n)->case_pos;
      case NodeKind::SelectStmt:
        return static_cast<const SelectStmt*>(n)->select;
      case NodeKind::ForStmt:
        return static_cast<const ForStmt*>(n)->for_pos;
      case NodeKind::RangeStmt:
        return static_cast<const RangeStmt*>(n)->for_pos;
      case NodeKind::BadDecl:
        return static_cast<const BadDecl*>(n)->from;
      case NodeKind::GenDecl:
        return static_cast<const GenDecl*>(n)->tok_pos;
      case NodeKind::FuncDecl:
        // The receiver comes after "func".
        n = static_cast<const FuncDecl*>(n)->type;
        continue;
      case NodeKind::File:
        return static_cast<const File*>(n)->package;
      default:
        break;
    }
    n = FirstChild(n);
  }
  return 0;
}

Pos NodeEnd(const Node* n) {
  while (n != nullptr) {
    switch (n->kind) {
      case NodeKind::BadExpr:
        return static_cast<const BadExpr*>(n)->to;
      case NodeKind::Ident: {
        auto* id = static_cast<const Ident*>(n);
        return id->name_pos + static_cast<Pos>(id->name.size());
      }
      case NodeKind::Ellipsis: {
        auto* e = static_cast<const Ellipsis*>(n);
        if (e->elt == nullptr) return e->ellipsis + 3;
        break;
      }
      case NodeKind::BasicLit: {
        auto* b = static_cast<const BasicLit*>(n);
        return b->value_pos + static_cast<Pos>(b->value.size());
      }
      case NodeKind::CompositeLit:
        return static_cast<const CompositeLit*>(n)->rbrace + 1;
      case NodeKind::ParenExpr:
        return static_cast<const ParenExpr*>(n)->rparen + 1;
      case NodeKind::IndexExpr:
        return static_cast<const IndexExpr*>(n)->rbrack + 1;
      case NodeKind::IndexListExpr:
        return static_cast<const IndexListExpr*>(n)->rbrack + 1;
      case NodeKind::SliceExpr:
        return static_cast<const SliceExpr*>(n)->rbrack + 1;
      case NodeKind::TypeAssertExpr:
        return static_cast<const TypeAssertExpr*>(n)->rparen + 1;
      case NodeKind::CallExpr:
        return static_cast<const CallExpr*>(n)->rparen + 1;
      case NodeKind::FieldList: {
        auto* l = static_cast<const FieldList*>(n);
        if (l->closing != 0) return l->closing + 1;
        break;
      }
      case NodeKind::BadStmt:
        return static_cast<const BadStmt*>(n)->to;
      case NodeKind::EmptyStmt: {
        auto* e = static_cast<const EmptyStmt*>(n);
        return e->implicit ? e->semicolon : e->semicolon + 1;
      }
      case NodeKind::IncDecStmt:
        return static_cast<const IncDecStmt*>(n)->tok_pos + 2;
      case NodeKind::ReturnStmt: {
        auto* r = static_cast<const ReturnStmt*>(n);
        if (r->results.empty()) return r->return_pos + 6;
        break;
      }
      case NodeKind::BranchStmt: {
        auto* b = static_cast<const BranchStmt*>(n);
        if (b->label == nullptr) return b->tok_pos + static_cast<Pos>(TokenName(b->tok).size());
        break;
      }
      case NodeKind::BlockStmt: {
        auto* b = static_cast<const BlockStmt*>(n);
        if (b->rbrace != 0) return b->rbrace + 1;
        if (b->list.empty()) return b->lbrace + 1;
        break;
      }
      case NodeKind::CaseClause: {
        auto* c = static_cast<const CaseClause*>(n);
        if (c->body.empty()) return c->colon + 1;
        break;
      }
      case NodeKind::CommClause: {
        auto* c = static_cast<const CommClause*>(n);
        if (c->body.empty()) return c->colon + 1;
        break;
      }
      case NodeKind::ImportSpec: {
        auto* s = static_cast<const ImportSpec*>(n);
        if (s->end_pos != 0) return s->end_pos;
        break;
      }
      case NodeKind::BadDecl:
        return static_cast<const BadDecl*>(n)->to;
      case NodeKind::GenDecl: {
        auto* d = static_cast<const GenDecl*>(n);
        if (d->rparen != 0) return d->rparen + 1;
        break;
      }
      default:
        break;
    }
    n = LastChild(n);
  }
  return 0;
}

}  // namespace gosyntax
