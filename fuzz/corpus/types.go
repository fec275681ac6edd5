// Types in every position.
package types

import (
	"io"
	"sync"
)

type Config struct {
	Name    string `json:"name"`
	Level   int    "level"
	Ptr     *Config
	A, B    int
	Fn      func(string) error
	Ch      chan<- int
	Rc      <-chan int
	Both    chan int
	M       map[string]any
	S       []string
	Arr     [16]byte
	N       [N]byte
	Anon    struct{ X int }
	Empty   interface{}
	sync.Mutex
	*io.PipeReader
	io.Writer
	error
}

const N = 4

type Reader interface {
	io.Reader
	Read(p []byte) (n int, err error)
	Close() error
}

type Handler func(w io.Writer, args ...string)

type Matrix [3][3]float64

type Grid map[[2]int]*Config

type Pipe chan chan<- <-chan int
