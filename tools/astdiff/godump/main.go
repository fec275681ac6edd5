// godump writes, for each Go file named on its command line, the dump that
// build/astdump writes, made with the Go toolchain's own parser: "== PATH",
// then the default formatting (%v) of every expression node in the order of
// ast.Inspect, one a line, with carriage returns and line feeds written as
// \r and \n; or a single "error: MESSAGE" line when the file cannot be read
// or does not parse.
//
//	godump FILE...
//
// Each file is registered once in a position set of its own before the
// parse registers it again, so that positions match the tool's.
//
// ASTDUMP_EVERY_NODE=1 dumps every node instead, as astdump does then:
// "RENDERING KIND POS END", where the file renders only the members that
// the tool keeps of it (its doc comment, package position, name and
// declarations).
package main

import (
	"bufio"
	"fmt"
	"go/ast"
	"go/parser"
	"go/token"
	"os"
	"reflect"
	"strings"
)

var lineBreaks = strings.NewReplacer("\r", `\r`, "\n", `\n`)

func writeLine(w *bufio.Writer, s string) {
	lineBreaks.WriteString(w, s)
	w.WriteByte('\n')
}

var everyNode = os.Getenv("ASTDUMP_EVERY_NODE") == "1"

// describe is the line of one node when every node is dumped.
func describe(n ast.Node) string {
	text := fmt.Sprintf("%v", n)
	if f, ok := n.(*ast.File); ok {
		text = fmt.Sprintf("&{%v %v %v %v}", f.Doc, int(f.Package), f.Name, f.Decls)
	}
	kind := reflect.TypeOf(n).Elem().Name()
	return fmt.Sprintf("%s %s %d %d", text, kind, n.Pos(), n.End())
}

func dump(w *bufio.Writer, path string) {
	w.WriteString("== " + path + "\n")
	src, err := os.ReadFile(path)
	if err != nil {
		writeLine(w, "error: "+err.Error())
		return
	}
	fset := token.NewFileSet()
	fset.AddFile(path, -1, len(src))
	file, err := parser.ParseFile(fset, path, src, 0)
	if err != nil {
		writeLine(w, "error: "+err.Error())
		return
	}
	ast.Inspect(file, func(n ast.Node) bool {
		if n == nil {
			return false
		}
		if everyNode {
			writeLine(w, describe(n))
		} else if _, ok := n.(ast.Expr); ok {
			writeLine(w, fmt.Sprintf("%v", n))
		}
		return true
	})
}

func main() {
	if len(os.Args) < 2 {
		fmt.Fprintln(os.Stderr, "usage: godump FILE...")
		os.Exit(2)
	}
	w := bufio.NewWriterSize(os.Stdout, 1<<20)
	for _, path := range os.Args[1:] {
		dump(w, path)
	}
	if err := w.Flush(); err != nil {
		fmt.Fprintln(os.Stderr, "godump:", err)
		os.Exit(1)
	}
}
