package orders

import (
	"context"
	"sync"

	"example.com/sorrelin/logger"
)

// Order is one customer order.
type Order struct {
	ID       string
	Customer string
	Lines    []string
}

// Store keeps the orders of one shard in memory.
type Store struct {
	mu     sync.Mutex
	shard  string
	orders map[string]Order
}

func getLogger(ctx context.Context) *logger.Logger { return logger.FromContext(ctx) }

// Save stores an order unless its ID is taken.
func (st *Store) Save(ctx context.Context, o Order) error {
	log := getLogger(ctx).With(logger.Fields{"order": o.ID, "CtxShard": st.shard})
	st.mu.Lock()
	defer st.mu.Unlock()
	if _, taken := st.orders[o.ID]; taken {
		log.Warn("order exists")
		return errDuplicate
	}
	st.orders[o.ID] = o
	log.Debug(DebugCache{KeyCache: st.shard, Hits: int64(len(st.orders))})
	return nil
}
