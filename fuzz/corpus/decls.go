// Declarations of every kind.
package decls

import (
	"fmt"
	str "strings"
	. "math"
	_ "embed"
)

import "os"

const Pi = 3.14

const (
	A = iota
	B
	C, D int = 1, 2
)

var (
	x, y int
	z    = fmt.Sprint(str.ToUpper("a"), Sqrt(2), os.Args)
)

type (
	Alias = int
	Named struct{}
	Point struct{ X, Y float64 }
)

func Plain() {}

func Results(a, b int, c string) (n int, err error) { return }

func Unnamed(int, string) (int, error)

func (p *Point) Move(dx, dy float64) { p.X += dx; p.Y += dy }

func (Point) Value() Point { return Point{} }

func Variadic(format string, args ...interface{}) {}

func init() {}
