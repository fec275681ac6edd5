#include "updater/run.h"

#include "base/source_file.h"
#include "gosyntax/arena.h"
#include "gosyntax/parser.h"
#include "updater/field.h"
#include "updater/logger_keys.h"
#include "updater/reconcile.h"
#include "updater/records.h"
#include "updater/stop.h"
#include "updater/table_line.h"

namespace updater {

int64_t ReadSourceFile(const std::string& path, std::string& text, Progress& progress) {
  // Only the reading takes memory, and may run out of it: the step it names
  // until a step is known to have failed.
  progress.step = "reading the file";
  // A file that the parser would refuse is refused by its size, unread: a
  // sparse file of 2 GiB took 12 s and 2 GB of memory to read, and went
  // whole to standard output in its "TEST" line, before the parser refused
  // it.
  const base::FileRead read = base::ReadFileWhole(path, text, gosyntax::kMaxParsedSize);
  const char* step = nullptr;
  switch (read.status) {
    case base::FileRead::kOk:
      return read.size;
    case base::FileRead::kOpenFailed:
      step = "opening the file";
      break;
    case base::FileRead::kStatFailed:
    case base::FileRead::kTooLarge:
      step = "taking the file's size";
      break;
    case base::FileRead::kReadFailed:
      step = "reading the file";
      break;
  }
  progress.step = step;
  if (read.status == base::FileRead::kTooLarge) StopRun(gosyntax::TooLargeError(path, read.size));
  StopRun(base::FileErrorText(path, read));
}

void RunSequence(const Options& options, client::Collector& collector, StandardOutput& out,
                 Progress& progress) {
  std::string target = options.host.empty() ? std::string(kDefaultCollector) : options.host;
  progress.collector = target;

  // The lines so far go out before each wait on the collector: a reader
  // that has gone ends the run before it calls, and a run that waits for a
  // collector that never answers has shown all it had.
  out.Flush();
  progress.step = "opening the connection";
  std::string error;
  if (!collector.Open(target, &error)) StopRun(error);
  out.Line({ConnectionStateName(collector.State())});

  out.Flush();
  progress.step = "the GetFields call";
  client::CatalogueReply serverFields;
  client::Status status = collector.GetFields(&serverFields);
  out.Line({ConnectionStateName(collector.State())});
  if (!status.Ok()) StopRun(RpcErrorText(status));

  Fields fields;
  TableLine table_line;
  client::Additions toModify;
  Reconciliation reconciliation;
  progress.files = options.paths.size();
  std::string filetext;
  for (size_t i = 0; i < options.paths.size(); ++i) {
    const std::string& filename = options.paths[i];
    progress.file = i + 1;
    progress.path = filename;

    int64_t size = ReadSourceFile(filename, filetext, progress);
    out.Line({"TEST", filetext});
    progress.step = "the size check";
    if (static_cast<uint64_t>(size) != filetext.size()) {
      StopRun("file size (" + std::to_string(size) + ") does not match src len (" +
              std::to_string(filetext.size()) + ")");
    }

    progress.step = "parsing";
    gosyntax::Arena arena;
    const gosyntax::ParsedFile file = gosyntax::ParseFile(arena, filename, filetext, &error);
    if (file.tree == nullptr) StopRun(error);

    FilePlaces places(filename, file.source);
    progress.step = "the record-type pass";
    CollectRecords(file, places, fields, out);
    progress.step = "the logger-call walk";
    CollectLoggerKeys(file, places, fields, out);
    progress.step = "writing the field table";
    UpdateTableLine(table_line, fields);
    WriteTableLine(table_line, out);
    progress.step = "the reconciliation";
    Reconcile(fields, reconciliation, serverFields, toModify, filename);
  }
  progress.file = 0;
  progress.path.clear();

  // A reader that has gone ends the run here, with nothing sent.
  out.Flush();
  progress.step = "the Modify call";
  client::CatalogueReply kept;
  status = collector.Modify(toModify, &kept);
  if (!status.Ok()) StopRun(RpcErrorText(status));
  // Another run may have registered a field between GetFields and Modify;
  // the collector then kept its type, and says so in the reply.
  progress.step = "the Modify reply";
  CheckKept(fields, reconciliation, toModify, kept);
  progress.step = "finishing";
}

std::string TraceText(const Progress& progress, std::string_view detail) {
  std::string trace = "field-updater stopped in ";
  trace += progress.step;
  trace += '\n';
  if (progress.file != 0) {
    trace += "\tfile " + std::to_string(progress.file) + " of " + std::to_string(progress.files) +
             ": " + progress.path + '\n';
  } else if (progress.files != 0) {
    trace += "\tafter all " + std::to_string(progress.files) + " files\n";
  }
  if (!detail.empty()) {
    trace += '\t';
    trace.append(detail);
    trace += '\n';
  }
  if (!progress.collector.empty()) trace += "\tcollector: " + progress.collector + '\n';
  return trace;
}

}  // namespace updater
