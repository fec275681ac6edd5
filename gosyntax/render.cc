// Rendering of syntax nodes: one level of structure, the components of each
// kind in the order of its fields.

#include "gosyntax/render.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>

namespace gosyntax {
namespace {

constexpr std::string_view kNil = "<nil>";

// Token names, looked up once rather than per call.
constexpr auto kTokenNames = [] {
  std::array<std::string_view, static_cast<size_t>(Token::kCount)> names{};
  for (size_t i = 0; i < names.size(); i++) names[i] = TokenName(static_cast<Token>(i));
  return names;
}();

// Appends to a string through a cursor: each piece first makes room for its
// longest form, so that writing is plain stores.
class Writer {
 public:
  explicit Writer(std::string& out) : out_(out) {
    size_t used = out_.size();
    out_.resize(used + kSlack);
    cur_ = out_.data() + used;
    end_ = out_.data() + out_.size();
  }
  ~Writer() { out_.resize(static_cast<size_t>(cur_ - out_.data())); }

  void Room(size_t n) {
    if (static_cast<size_t>(end_ - cur_) >= n) return;
    size_t used = static_cast<size_t>(cur_ - out_.data());
    out_.resize(std::max(out_.size() * 2, used + n + kSlack));
    cur_ = out_.data() + used;
    end_ = out_.data() + out_.size();
  }
  void Char(char c) {
    Room(1);
    *cur_++ = c;
  }
  void Text(std::string_view s) {
    Room(s.size());
    std::memcpy(cur_, s.data(), s.size());
    cur_ += s.size();
  }
  void Number(int64_t v) {
    Room(24);
    cur_ = std::to_chars(cur_, cur_ + 24, v).ptr;
  }
  // A nested node: the name of an identifier, else the address.
  void Component(const Node* n) {
    if (n == nullptr) {
      Text(kNil);
    } else if (n->kind == NodeKind::Ident) {
      Text(static_cast<const Ident*>(n)->name);
    } else {
      Room(20);
      *cur_++ = '0';
      *cur_++ = 'x';
      cur_ = std::to_chars(cur_, cur_ + 18, reinterpret_cast<uintptr_t>(n), 16).ptr;
    }
  }
  void ListBody(const Node* const* items, uint32_t size) {
    Char('[');
    for (uint32_t i = 0; i < size; i++) {
      if (i > 0) Char(' ');
      Component(items[i]);
    }
    Char(']');
  }

 private:
  static constexpr size_t kSlack = 128;
  std::string& out_;
  char* cur_;
  char* end_;
};

class Components {
 public:
  explicit Components(std::string& out) : w_(out) { w_.Text("&{"); }
  ~Components() { w_.Char('}'); }

  void Node(const gosyntax::Node* n) {
    Sep();
    w_.Component(n);
  }
  void Pos(gosyntax::Pos p) {
    Sep();
    w_.Number(p);
  }
  void Tok(Token t) {
    Sep();
    w_.Text(kTokenNames[static_cast<size_t>(t)]);
  }
  void Bool(bool b) {
    Sep();
    w_.Text(b ? std::string_view("true") : std::string_view("false"));
  }
  void Text(std::string_view s) {
    Sep();
    w_.Text(s);
  }
  void Absent() { Text(kNil); }
  template <class T>
  void List(gosyntax::List<T> list) {
    Sep();
    w_.ListBody(reinterpret_cast<const gosyntax::Node* const*>(list.items), list.size);
  }

 private:
  void Sep() {
    if (!first_) w_.Char(' ');
    first_ = false;
  }

  Writer w_;
  bool first_ = true;
};

void RenderStruct(std::string& out, const Node* n) {
  Components c(out);
  switch (n->kind) {
    case NodeKind::Ident:  // handled by the caller
      break;
    case NodeKind::BadExpr: {
      auto* x = static_cast<const BadExpr*>(n);
      c.Pos(x->from);
      c.Pos(x->to);
      break;
    }
    case NodeKind::Ellipsis: {
      auto* x = static_cast<const Ellipsis*>(n);
      c.Pos(x->ellipsis);
      c.Node(x->elt);
      break;
    }
    case NodeKind::BasicLit: {
      auto* x = static_cast<const BasicLit*>(n);
      c.Pos(x->value_pos);
      c.Tok(x->lit_kind);
      c.Text(x->value);
      break;
    }
    case NodeKind::FuncLit: {
      auto* x = static_cast<const FuncLit*>(n);
      c.Node(x->type);
      c.Node(x->body);
      break;
    }
    case NodeKind::CompositeLit: {
      auto* x = static_cast<const CompositeLit*>(n);
      c.Node(x->type);
      c.Pos(x->lbrace);
      c.List(x->elts);
      c.Pos(x->rbrace);
      c.Bool(x->incomplete);
      break;
    }
    case NodeKind::ParenExpr: {
      auto* x = static_cast<const ParenExpr*>(n);
      c.Pos(x->lparen);
      c.Node(x->x);
      c.Pos(x->rparen);
      break;
    }
    case NodeKind::SelectorExpr: {
      auto* x = static_cast<const SelectorExpr*>(n);
      c.Node(x->x);
      c.Node(x->sel);
      break;
    }
    case NodeKind::IndexExpr: {
      auto* x = static_cast<const IndexExpr*>(n);
      c.Node(x->x);
      c.Pos(x->lbrack);
      c.Node(x->index);
      c.Pos(x->rbrack);
      break;
    }
    case NodeKind::IndexListExpr: {
      auto* x = static_cast<const IndexListExpr*>(n);
      c.Node(x->x);
      c.Pos(x->lbrack);
      c.List(x->indices);
      c.Pos(x->rbrack);
      break;
    }
    case NodeKind::SliceExpr: {
      auto* x = static_cast<const SliceExpr*>(n);
      c.Node(x->x);
      c.Pos(x->lbrack);
      c.Node(x->low);
      c.Node(x->high);
      c.Node(x->max);
      c.Bool(x->slice3);
      c.Pos(x->rbrack);
      break;
    }
    case NodeKind::TypeAssertExpr: {
      auto* x = static_cast<const TypeAssertExpr*>(n);
      c.Node(x->x);
      c.Pos(x->lparen);
      c.Node(x->type);
      c.Pos(x->rparen);
      break;
    }
    case NodeKind::CallExpr: {
      auto* x = static_cast<const CallExpr*>(n);
      c.Node(x->fun);
      c.Pos(x->lparen);
      c.List(x->args);
      c.Pos(x->ellipsis);
      c.Pos(x->rparen);
      break;
    }
    case NodeKind::StarExpr: {
      auto* x = static_cast<const StarExpr*>(n);
      c.Pos(x->star);
      c.Node(x->x);
      break;
    }
    case NodeKind::UnaryExpr: {
      auto* x = static_cast<const UnaryExpr*>(n);
      c.Pos(x->op_pos);
      c.Tok(x->op);
      c.Node(x->x);
      break;
    }
    case NodeKind::BinaryExpr: {
      auto* x = static_cast<const BinaryExpr*>(n);
      c.Node(x->x);
      c.Pos(x->op_pos);
      c.Tok(x->op);
      c.Node(x->y);
      break;
    }
    case NodeKind::KeyValueExpr: {
      auto* x = static_cast<const KeyValueExpr*>(n);
      c.Node(x->key);
      c.Pos(x->colon);
      c.Node(x->value);
      break;
    }
    case NodeKind::ArrayType: {
      auto* x = static_cast<const ArrayType*>(n);
      c.Pos(x->lbrack);
      c.Node(x->len);
      c.Node(x->elt);
      break;
    }
    case NodeKind::StructType: {
      auto* x = static_cast<const StructType*>(n);
      c.Pos(x->struct_pos);
      c.Node(x->fields);
      c.Bool(x->incomplete);
      break;
    }
    case NodeKind::FuncType: {
      auto* x = static_cast<const FuncType*>(n);
      c.Pos(x->func);
      c.Node(x->type_params);
      c.Node(x->params);
      c.Node(x->results);
      break;
    }
    case NodeKind::InterfaceType: {
      auto* x = static_cast<const InterfaceType*>(n);
      c.Pos(x->interface);
      c.Node(x->methods);
      c.Bool(x->incomplete);
      break;
    }
    case NodeKind::MapType: {
      auto* x = static_cast<const MapType*>(n);
      c.Pos(x->map);
      c.Node(x->key);
      c.Node(x->value);
      break;
    }
    case NodeKind::ChanType: {
      auto* x = static_cast<const ChanType*>(n);
      c.Pos(x->begin);
      c.Pos(x->arrow);
      c.Pos(x->dir);
      c.Node(x->value);
      break;
    }
    // The nodes below are not expressions. They render with their fields in
    // the same order, a comment (never kept) showing as absent.
    case NodeKind::Field: {
      auto* x = static_cast<const Field*>(n);
      c.Absent();
      c.List(x->names);
      c.Node(x->type);
      c.Node(x->tag);
      c.Absent();
      break;
    }
    case NodeKind::FieldList: {
      auto* x = static_cast<const FieldList*>(n);
      c.Pos(x->opening);
      c.List(x->list);
      c.Pos(x->closing);
      break;
    }
    case NodeKind::BadStmt: {
      auto* x = static_cast<const BadStmt*>(n);
      c.Pos(x->from);
      c.Pos(x->to);
      break;
    }
    case NodeKind::DeclStmt:
      c.Node(static_cast<const DeclStmt*>(n)->decl);
      break;
    case NodeKind::EmptyStmt: {
      auto* x = static_cast<const EmptyStmt*>(n);
      c.Pos(x->semicolon);
      c.Bool(x->implicit);
      break;
    }
    case NodeKind::LabeledStmt: {
      auto* x = static_cast<const LabeledStmt*>(n);
      c.Node(x->label);
      c.Pos(x->colon);
      c.Node(x->stmt);
      break;
    }
    case NodeKind::ExprStmt:
      c.Node(static_cast<const ExprStmt*>(n)->x);
      break;
    case NodeKind::SendStmt: {
      auto* x = static_cast<const SendStmt*>(n);
      c.Node(x->chan);
      c.Pos(x->arrow);
      c.Node(x->value);
      break;
    }
    case NodeKind::IncDecStmt: {
      auto* x = static_cast<const IncDecStmt*>(n);
      c.Node(x->x);
      c.Pos(x->tok_pos);
      c.Tok(x->tok);
      break;
    }
    case NodeKind::AssignStmt: {
      auto* x = static_cast<const AssignStmt*>(n);
      c.List(x->lhs);
      c.Pos(x->tok_pos);
      c.Tok(x->tok);
      c.List(x->rhs);
      break;
    }
    case NodeKind::GoStmt: {
      auto* x = static_cast<const GoStmt*>(n);
      c.Pos(x->go);
      c.Node(x->call);
      break;
    }
    case NodeKind::DeferStmt: {
      auto* x = static_cast<const DeferStmt*>(n);
      c.Pos(x->defer);
      c.Node(x->call);
      break;
    }
    case NodeKind::ReturnStmt: {
      auto* x = static_cast<const ReturnStmt*>(n);
      c.Pos(x->return_pos);
      c.List(x->results);
      break;
    }
    case NodeKind::BranchStmt: {
      auto* x = static_cast<const BranchStmt*>(n);
      c.Pos(x->tok_pos);
      c.Tok(x->tok);
      c.Node(x->label);
      break;
    }
    case NodeKind::BlockStmt: {
      auto* x = static_cast<const BlockStmt*>(n);
      c.Pos(x->lbrace);
      c.List(x->list);
      c.Pos(x->rbrace);
      break;
    }
    case NodeKind::IfStmt: {
      auto* x = static_cast<const IfStmt*>(n);
      c.Pos(x->if_pos);
      c.Node(x->init);
      c.Node(x->cond);
      c.Node(x->body);
      c.Node(x->else_stmt);
      break;
    }
    case NodeKind::CaseClause: {
      auto* x = static_cast<const CaseClause*>(n);
      c.Pos(x->case_pos);
      c.List(x->list);
      c.Pos(x->colon);
      c.List(x->body);
      break;
    }
    case NodeKind::SwitchStmt: {
      auto* x = static_cast<const SwitchStmt*>(n);
      c.Pos(x->switch_pos);
      c.Node(x->init);
      c.Node(x->tag);
      c.Node(x->body);
      break;
    }
    case NodeKind::TypeSwitchStmt: {
      auto* x = static_cast<const TypeSwitchStmt*>(n);
      c.Pos(x->switch_pos);
      c.Node(x->init);
      c.Node(x->assign);
      c.Node(x->body);
      break;
    }
    case NodeKind::CommClause: {
      auto* x = static_cast<const CommClause*>(n);
      c.Pos(x->case_pos);
      c.Node(x->comm);
      c.Pos(x->colon);
      c.List(x->body);
      break;
    }
    case NodeKind::SelectStmt: {
      auto* x = static_cast<const SelectStmt*>(n);
      c.Pos(x->select);
      c.Node(x->body);
      break;
    }
    case NodeKind::ForStmt: {
      auto* x = static_cast<const ForStmt*>(n);
      c.Pos(x->for_pos);
      c.Node(x->init);
      c.Node(x->cond);
      c.Node(x->post);
      c.Node(x->body);
      break;
    }
    case NodeKind::RangeStmt: {
      auto* x = static_cast<const RangeStmt*>(n);
      c.Pos(x->for_pos);
      c.Node(x->key);
      c.Node(x->value);
      c.Pos(x->tok_pos);
      c.Tok(x->tok);
      c.Node(x->x);
      c.Node(x->body);
      break;
    }
    case NodeKind::ImportSpec: {
      auto* x = static_cast<const ImportSpec*>(n);
      c.Absent();
      c.Node(x->name);
      c.Node(x->path);
      c.Absent();
      c.Pos(x->end_pos);
      break;
    }
    case NodeKind::ValueSpec: {
      auto* x = static_cast<const ValueSpec*>(n);
      c.Absent();
      c.List(x->names);
      c.Node(x->type);
      c.List(x->values);
      c.Absent();
      break;
    }
    case NodeKind::TypeSpec: {
      auto* x = static_cast<const TypeSpec*>(n);
      c.Absent();
      c.Node(x->name);
      c.Node(x->type_params);
      c.Pos(x->assign);
      c.Node(x->type);
      c.Absent();
      break;
    }
    case NodeKind::BadDecl: {
      auto* x = static_cast<const BadDecl*>(n);
      c.Pos(x->from);
      c.Pos(x->to);
      break;
    }
    case NodeKind::GenDecl: {
      auto* x = static_cast<const GenDecl*>(n);
      c.Absent();
      c.Pos(x->tok_pos);
      c.Tok(x->tok);
      c.Pos(x->lparen);
      c.List(x->specs);
      c.Pos(x->rparen);
      break;
    }
    case NodeKind::FuncDecl: {
      auto* x = static_cast<const FuncDecl*>(n);
      c.Absent();
      c.Node(x->recv);
      c.Node(x->name);
      c.Node(x->type);
      c.Node(x->body);
      break;
    }
    case NodeKind::File: {
      auto* x = static_cast<const File*>(n);
      c.Absent();
      c.Pos(x->package);
      c.Node(x->name);
      c.List(x->decls);
      break;
    }
  }
}

}  // namespace

void RenderTo(std::string& out, const Node* n) {
  if (n == nullptr) {
    out += kNil;
  } else if (n->kind == NodeKind::Ident) {
    out += static_cast<const Ident*>(n)->name;
  } else {
    RenderStruct(out, n);
  }
}

std::string Render(const Node* n) {
  std::string out;
  RenderTo(out, n);
  return out;
}

void RenderListTo(std::string& out, const Node* const* items, uint32_t size) {
  Writer w(out);
  w.ListBody(items, size);
}

}  // namespace gosyntax
