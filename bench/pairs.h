// The pairs measured: each is one function that sets up its data in the sandbox and
// hands its comparisons, one per size and peer, to the bench.
#ifndef QZ_BENCH_PAIRS_H
#define QZ_BENCH_PAIRS_H

#include "harness.h"
#include "registry_override.h"
#include "registry_trees.h"

namespace qzbench {

struct Context {
    Bench& bench;
    qzsandbox::RegistryOverride& sandbox;
};

// Tree sizes of the registry pairs, in keys.
constexpr int kTreeSizes[] = {100, 2000};

void CopyKeyPair(Context& context);
void DeleteKeyPair(Context& context);
void CategoryListPair(Context& context);
void ActivationPair(Context& context);
void ProductsPair(Context& context);
void DigestPair(Context& context);
// Last: the trust service keeps the registry state it first met for the rest of the process.
void TrustPair(Context& context);

}  // namespace qzbench

#endif
