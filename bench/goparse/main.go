// goparse times the Go toolchain's own parser (go/parser, no comments) over
// the .go files of a folder, for comparison with parse_bench.
//
//	goparse [-min=2s] DIR
//
// All files are read first; each round parses every file once into a fresh
// file set in which the file is registered before the parse, as the field
// updater does. Prints files, bytes, rounds, seconds and MB/s.
package main

import (
	"flag"
	"fmt"
	"go/parser"
	"go/token"
	"io/fs"
	"os"
	"path/filepath"
	"runtime"
	"strings"
	"time"
)

type source struct {
	path string
	text []byte
}

func main() {
	min := flag.Duration("min", 2*time.Second, "minimum time to run")
	flag.Parse()
	if flag.NArg() != 1 {
		fmt.Fprintln(os.Stderr, "usage: goparse [-min=2s] DIR")
		os.Exit(2)
	}
	var files []source
	var total int64
	root, err := filepath.EvalSymlinks(flag.Arg(0))
	if err != nil {
		fmt.Fprintln(os.Stderr, err)
		os.Exit(1)
	}
	filepath.WalkDir(root, func(path string, d fs.DirEntry, err error) error {
		if err != nil || !d.Type().IsRegular() || !strings.HasSuffix(path, ".go") {
			return nil
		}
		text, err := os.ReadFile(path)
		if err == nil {
			files = append(files, source{path, text})
			total += int64(len(text))
		}
		return nil
	})
	runtime.GC()
	start := time.Now()
	rounds := 0
	for time.Since(start) < *min {
		for _, f := range files {
			fset := token.NewFileSet()
			fset.AddFile(f.path, -1, len(f.text))
			parser.ParseFile(fset, f.path, f.text, 0)
		}
		rounds++
	}
	secs := time.Since(start).Seconds()
	var ms runtime.MemStats
	runtime.ReadMemStats(&ms)
	fmt.Printf("go/parser: %d files, %d bytes, %d rounds, %.3f s, %.1f MB/s, sys %d KiB\n",
		len(files), total, rounds, secs, float64(total)*float64(rounds)/secs/1e6, ms.Sys/1024)
}
