// Running work that recurses very deeply, such as the parse of a file nested
// up to the limit, on a stack far larger than a thread normally has.
#pragma once

namespace gosyntax {

// Runs `run(arg)` on a stack of its own, or on the caller's stack when none
// can be had. `run` returns whether it used much of that stack, so that the
// pages it touched are given back.
void RunOnDeepStack(bool (*run)(void* arg), void* arg);

}  // namespace gosyntax
