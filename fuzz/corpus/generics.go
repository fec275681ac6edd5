// Type parameters, constraints, instantiation.
package generics

type Number interface {
	~int | ~int64 | float64
}

type List[T any] struct {
	items []T
	next  *List[T]
}

type Pair[K comparable, V any] struct {
	Key K
	Val V
}

type Ptr[P *C, C any] struct{}

type Arr [N]int

type Inst[P *int,] int

type Embeds struct {
	List[int]
	*Pair[string, int]
}

type Ifc[T any] interface {
	List[T] | Pair[T, T]
	Get() T
	comparable
}

func Map[T, U any](xs []T, f func(T) U) []U {
	out := make([]U, 0, len(xs))
	for _, x := range xs {
		out = append(out, f(x))
	}
	return out
}

func (l *List[T]) Push(v T) { l.items = append(l.items, v) }

func (p Pair[K, V]) Swap() Pair[V, K] { return Pair[V, K]{p.Val, p.Key} }

func Sum[T Number](xs ...T) (s T) {
	for _, x := range xs {
		s += x
	}
	return
}

var _ = Map[int, string]
var _ = Sum[int](1, 2)
var _ = List[int]{}
var _ = Pair[string, int]{Key: "a", Val: 1}
