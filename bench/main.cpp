// qzbench: the module against the system's own implementation of the same jobs, measured
// in one run as ratios. Usage: qzbench [--reps N] [--only TEXT] [--markdown] [--trace]
#include "harness.h"
#include "pairs.h"
#include "registry_trees.h"
#include "trusted_test_root.h"

#include <objbase.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

using qzbench::Context;

// Ties a label to the function that runs one group of comparisons. The function returns nothing,
// so main learns of failures through the bench inside the shared Context.
struct Pair {
    const char* name;
    void (*run)(Context&);
};

// main runs these from top to bottom in one process, so a new entry belongs above "trust", which
// has to stay last.
const Pair kPairs[] = {
    {"copy", qzbench::CopyKeyPair},
    {"delete", qzbench::DeleteKeyPair},
    {"category list", qzbench::CategoryListPair},
    {"activation", qzbench::ActivationPair},
    {"products", qzbench::ProductsPair},
    {"MD5", qzbench::DigestPair},
    {"trust", qzbench::TrustPair},
};

// Exit code 2 marks a bad command line, apart from the 1 that main returns for a failed run.
int Usage() {
    std::fprintf(stderr,
                 "usage: qzbench [--reps N] [--only TEXT] [--markdown] [--trace]\n"
                 "  --reps N     timed repetitions per comparison (odd numbers give a true median)\n"
                 "  --only TEXT  only the comparisons whose pair or size contains TEXT\n"
                 "  --markdown   also print the table as Markdown\n"
                 "  --trace      call each side once between debugger-output markers, untimed\n");
    return 2;
}

// Options not given keep the defaults of the Options struct. An unknown argument gives false, and
// so does a value option in last place: for "qzbench --reps", i + 1 equals argc, so the test fails
// and the final else rejects it.
bool ParseOptions(int argc, char** argv, qzbench::Options* options) {
    for (int i = 1; i < argc; ++i) {
        const char* argument = argv[i];
        if (std::strcmp(argument, "--markdown") == 0) {
            options->markdown = true;
        } else if (std::strcmp(argument, "--trace") == 0) {
            options->trace = true;
        } else if (std::strcmp(argument, "--reps") == 0 && i + 1 < argc) {
            // atoi yields 0 for text that doesn't start with a number, so "--reps abc" is refused
            // by the check below, while "--reps 5x" runs as 5.
            options->repetitions = std::atoi(argv[++i]);
            if (options->repetitions < 1) return false;
        } else if (std::strcmp(argument, "--only") == 0 && i + 1 < argc) {
            options->filter = argv[++i];
        } else {
            return false;
        }
    }
    return true;
}

// Wine's ntdll exports wine_get_version and the Windows one doesn't, so a null lookup means
// Windows.
const char* WineVersion() {
    using Version = const char*(__cdecl*)();
    const auto version =
        reinterpret_cast<Version>(reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("ntdll.dll"), "wine_get_version")));
    return version != nullptr ? version() : "none (Windows)";
}

}  // namespace

int main(int argc, char** argv) {
    qzbench::Options options;
    if (!ParseOptions(argc, argv, &options)) return Usage();

    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    std::printf("qzbench: build %s, Wine %s, counter %lld Hz, %d warm-up and %d timed repetitions per side\n",
                QZ_BENCH_BUILD_TYPE, WineVersion(), frequency.QuadPart, options.warmups, options.repetitions);

    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {
        std::fprintf(stderr, "qzbench: COM cannot be initialised\n");
        return 1;
    }
    // The signed fixtures chain to the build's throwaway root, which the trust check
    // demands be trusted; before the sandbox, so that its copy of the store has it.
    bool missing = false;
    std::string error;
    // A failure that sets `missing` is tolerated and the run goes on; any other failure ends it.
    if (!qzsandbox::TrustTestRoot(qzbench::BesideProgram("signed\\test_root.cer"), &missing, &error) && !missing) {
        std::fprintf(stderr, "qzbench: the test root cannot be trusted: %s\n", error.c_str());
        return 1;
    }
    int result = 0;
    {
        // The enclosing block destroys the bench and then the sandbox before CoUninitialize runs.
        qzsandbox::RegistryOverride sandbox("bench");
        if (!sandbox.Open()) {
            std::fprintf(stderr, "qzbench: cannot create the registry sandbox\n");
            result = 1;
        } else {
            qzbench::Bench bench(options);
            Context context{bench, sandbox};
            // All pairs share one bench, so its table is printed only after the last of them has
            // added its rows.
            for (const Pair& pair : kPairs) pair.run(context);
            bench.PrintTable();
            result = bench.failures() == 0 ? 0 : 1;
        }
    }
    CoUninitialize();
    return result;
}
