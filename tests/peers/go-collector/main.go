// go-collector serves the Sorrelin service on grpc-go, with the server
// options that collectors in production set, so that the tests can run the
// tool against a server they did not write.
//
//	go-collector [-catalogue FILE | -generate N] [options]
//
// It listens on -listen (127.0.0.1:0 unless given) and writes the address
// it listens on as the first line on standard output. GetFields answers
// with the catalogue held in memory: the JSON object of -catalogue (field
// name to type name), or -generate N fields named ctxgenerated0000001 and
// up, typed String. Modify merges its fields into that catalogue and
// answers with the fields that were there already. Each call that reaches a
// handler is logged as one line, "ADDRESS GetFields: N fields" or "ADDRESS
// Modify: N fields" with the client's address and the number of fields
// answered or asked for, on standard error.
package main

import (
	"context"
	"encoding/json"
	"flag"
	"fmt"
	"io/ioutil"
	"net"
	"os"
	"sync"
	"time"

	"google.golang.org/grpc"
	"google.golang.org/grpc/codes"
	"google.golang.org/grpc/keepalive"
	"google.golang.org/grpc/peer"
	"google.golang.org/grpc/status"

	"sorrelin"
)

type options struct {
	listen    string
	catalogue string
	generate  int

	maxRecvMsgSize        int
	maxConnectionAge      time.Duration
	maxConnectionAgeGrace time.Duration
	maxConcurrentStreams  uint
	window                int
	keepaliveMinTime      time.Duration
	keepaliveWithoutCalls bool
	maxHeaderListSize     uint

	noService   bool
	failMethod  string
	failCode    uint
	failMessage string
}

func parseOptions() options {
	var o options
	flag.StringVar(&o.listen, "listen", "127.0.0.1:0", "address to listen on")
	flag.StringVar(&o.catalogue, "catalogue", "", "JSON object of field names to type names")
	flag.IntVar(&o.generate, "generate", 0, "serve N generated fields instead of a catalogue file")
	flag.IntVar(&o.maxRecvMsgSize, "max-recv-msg-size", 0, "largest request message taken, in bytes (0: the library's 4 MiB)")
	flag.DurationVar(&o.maxConnectionAge, "max-connection-age", 0, "age at which a connection is sent GOAWAY (0: never)")
	flag.DurationVar(&o.maxConnectionAgeGrace, "max-connection-age-grace", 0, "time calls get after that GOAWAY before the connection is closed (0: no limit)")
	flag.UintVar(&o.maxConcurrentStreams, "max-concurrent-streams", 0, "streams a connection may have open at once (0: no limit)")
	flag.IntVar(&o.window, "window", 0, "fixed stream and connection flow-control window in bytes, at least 65535 (0: the library's dynamic windows)")
	flag.DurationVar(&o.keepaliveMinTime, "keepalive-min-time", 0, "enforce keepalive: shortest time between a client's pings (0: no enforcement)")
	flag.BoolVar(&o.keepaliveWithoutCalls, "keepalive-without-calls", false, "with -keepalive-min-time: allow pings while no call is open")
	flag.UintVar(&o.maxHeaderListSize, "max-header-list-size", 0, "largest header list taken, in bytes, announced in SETTINGS (0: the library's default)")
	flag.BoolVar(&o.noService, "no-service", false, "register no service at all")
	flag.StringVar(&o.failMethod, "fail", "", "method (GetFields or Modify) that answers with -code and -message")
	flag.UintVar(&o.failCode, "code", uint(codes.Unavailable), "status code of the failing method")
	flag.StringVar(&o.failMessage, "message", "", "status message of the failing method")
	flag.Parse()
	if flag.NArg() != 0 {
		fail("unexpected argument %q", flag.Arg(0))
	}
	if o.catalogue != "" && o.generate != 0 {
		fail("-catalogue and -generate exclude each other")
	}
	if o.failMethod != "" && o.failMethod != "GetFields" && o.failMethod != "Modify" {
		fail("-fail takes GetFields or Modify, not %q", o.failMethod)
	}
	return o
}

func fail(format string, args ...interface{}) {
	fmt.Fprintf(os.Stderr, "go-collector: "+format+"\n", args...)
	os.Exit(2)
}

// collector is the service: the catalogue in memory, changed by Modify.
type collector struct {
	sorrelin.UnimplementedSorrelinServer
	mu         sync.Mutex
	fields     map[string]string
	failMethod string
	failStatus error
}

// logCall writes one line: the client's address, which tells its
// connections apart, and what the call was.
func (c *collector) logCall(ctx context.Context, format string, args ...interface{}) {
	from := "unknown"
	if p, found := peer.FromContext(ctx); found {
		from = p.Addr.String()
	}
	// One write per line, so lines of concurrent calls do not mix.
	os.Stderr.WriteString(from + " " + fmt.Sprintf(format, args...) + "\n")
}

func (c *collector) GetFields(ctx context.Context, req *sorrelin.Dummy) (*sorrelin.Fields2Add, error) {
	c.mu.Lock()
	defer c.mu.Unlock()
	c.logCall(ctx, "GetFields: %d fields", len(c.fields))
	if c.failMethod == "GetFields" {
		return nil, c.failStatus
	}
	reply := &sorrelin.Fields2Add{Fields: make(map[string]string, len(c.fields))}
	for name, kind := range c.fields {
		reply.Fields[name] = kind
	}
	return reply, nil
}

func (c *collector) Modify(ctx context.Context, req *sorrelin.Fields2Add) (*sorrelin.NotModified, error) {
	c.mu.Lock()
	defer c.mu.Unlock()
	c.logCall(ctx, "Modify: %d fields", len(req.Fields))
	if c.failMethod == "Modify" {
		return nil, c.failStatus
	}
	reply := &sorrelin.NotModified{Columns: map[string]string{}}
	for name, kind := range req.Fields {
		if old, found := c.fields[name]; found {
			reply.Columns[name] = old
			continue
		}
		c.fields[name] = kind
	}
	return reply, nil
}

func loadCatalogue(o options) map[string]string {
	fields := map[string]string{}
	if o.catalogue != "" {
		text, err := ioutil.ReadFile(o.catalogue)
		if err != nil {
			fail("%v", err)
		}
		if err := json.Unmarshal(text, &fields); err != nil {
			fail("%s: %v", o.catalogue, err)
		}
	}
	for i := 1; i <= o.generate; i++ {
		fields[fmt.Sprintf("ctxgenerated%07d", i)] = "String"
	}
	return fields
}

func serverOptions(o options) []grpc.ServerOption {
	var list []grpc.ServerOption
	if o.maxRecvMsgSize > 0 {
		list = append(list, grpc.MaxRecvMsgSize(o.maxRecvMsgSize))
	}
	if o.maxConnectionAge > 0 || o.maxConnectionAgeGrace > 0 {
		list = append(list, grpc.KeepaliveParams(keepalive.ServerParameters{
			MaxConnectionAge:      o.maxConnectionAge,
			MaxConnectionAgeGrace: o.maxConnectionAgeGrace,
		}))
	}
	if o.maxConcurrentStreams > 0 {
		list = append(list, grpc.MaxConcurrentStreams(uint32(o.maxConcurrentStreams)))
	}
	if o.window > 0 {
		// Windows of 64 KiB and up are taken as given, and the library's
		// estimate of the bandwidth, which would grow them, is switched off.
		list = append(list, grpc.InitialWindowSize(int32(o.window)), grpc.InitialConnWindowSize(int32(o.window)))
	}
	if o.keepaliveMinTime > 0 {
		list = append(list, grpc.KeepaliveEnforcementPolicy(keepalive.EnforcementPolicy{
			MinTime:             o.keepaliveMinTime,
			PermitWithoutStream: o.keepaliveWithoutCalls,
		}))
	}
	if o.maxHeaderListSize > 0 {
		list = append(list, grpc.MaxHeaderListSize(uint32(o.maxHeaderListSize)))
	}
	return list
}

func main() {
	o := parseOptions()
	c := &collector{fields: loadCatalogue(o), failMethod: o.failMethod}
	if o.failMethod != "" {
		c.failStatus = status.Error(codes.Code(o.failCode), o.failMessage)
	}
	listener, err := net.Listen("tcp", o.listen)
	if err != nil {
		fail("cannot listen on %s: %v", o.listen, err)
	}
	server := grpc.NewServer(serverOptions(o)...)
	if !o.noService {
		sorrelin.RegisterSorrelinServer(server, c)
	}
	fmt.Println(listener.Addr().String())
	if err := server.Serve(listener); err != nil {
		fail("%v", err)
	}
}
