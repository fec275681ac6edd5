#include "updater/run.h"

#include <errno.h>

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

namespace {

[[noreturn]] void StopWithFileError(const char* op, const std::string& path) {
  StopRun(base::FileErrorText(op, path, errno));
}

void SetStep(Progress* progress, const char* step) {
  if (progress != nullptr) progress->step = step;
}

}  // namespace

int64_t ReadSourceFile(const std::string& path, std::string& text, Progress* progress) {
  base::FileReader file;
  SetStep(progress, "opening the file");
  if (!file.Open(path)) StopWithFileError("open", path);
  SetStep(progress, "taking the file's size");
  if (!file.Stat()) StopWithFileError("stat", path);
  SetStep(progress, "reading the file");
  if (!file.Read(text, base::SourceReadLimit(file.Size()))) StopWithFileError("read", path);
  return file.Size();
}

void RunSequence(const Options& options, Collector& collector, Diagnostics& out,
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
  Catalogue serverFields;
  Status status = collector.GetFields(&serverFields);
  out.Line({ConnectionStateName(collector.State())});
  if (!status.Ok()) StopRun(RpcErrorText(status));

  Fields fields;
  TableLine table_line;
  Additions toModify;
  Reconciliation reconciliation;
  progress.files = options.paths.size();
  std::string filetext;
  for (size_t i = 0; i < options.paths.size(); ++i) {
    const std::string& filename = options.paths[i];
    progress.file = i + 1;
    progress.path = filename;

    int64_t size = ReadSourceFile(filename, filetext, &progress);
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
  Catalogue kept;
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
