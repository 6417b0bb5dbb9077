// Recursive copy and deletion of a key against advapi32's and shlwapi's own.
#include "handles.h"
#include "pairs.h"

#include "qzframework.h"

#include <shlwapi.h>

#include <cstdio>
#include <string>

namespace qzbench {
namespace {

constexpr char kSource[] = "Source";
constexpr char kDestination[] = "Destination";
constexpr char kVictim[] = "Victim";

constexpr char kCopyByRegistry[] = "copy / RegCopyTreeA";
constexpr char kCopyByShell[] = "copy / SHCopyKeyA";
constexpr char kDeleteByRegistry[] = "delete / RegDeleteTreeA";
constexpr char kDeleteByShell[] = "delete / SHDeleteKeyA";

// The copy makes the requests of RegCopyTreeA less its information query; SHCopyKeyA also
// saves the read that ends each loop, by trusting that query's counts, which the module's
// walk may not do. The deletion makes one enumeration request per key fewer than either peer.
constexpr double kCopyTargetRegistry = 1.0;
constexpr double kCopyTargetShell = 1.1;
constexpr double kDeleteTarget = 0.9;

std::string SizeText(int keys) { return std::to_string(keys) + " keys"; }

// The peers copy into a key the caller has open; creating it is part of their job, as it
// is part of the module's.
template <typename CopyInto>
bool CopyIntoNewKey(HKEY root, CopyInto copy) {
    qz::UniqueHKey destination;
    return RegCreateKeyExA(root, kDestination, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr,
                           destination.put(), nullptr) == ERROR_SUCCESS &&
           copy(destination.get()) == ERROR_SUCCESS;
}

}  // namespace

void CopyKeyPair(Context& context) {
    const HKEY root = context.sandbox.root();
    const auto removeDestination = [root] { return RemoveTree(root, kDestination); };
    for (int keys : kTreeSizes) {
        if (!context.bench.Selected(kCopyByRegistry, SizeText(keys)) &&
            !context.bench.Selected(kCopyByShell, SizeText(keys))) {
            continue;
        }
        TreeSignature source;
        if (!RemoveTree(root, kSource) || !BuildTree(root, kSource, keys) ||
            !ReadTreeSignature(root, kSource, &source) || source.keys != keys) {
            std::fprintf(stderr, "copy: cannot build the source tree of %d keys\n", keys);
            continue;
        }
        const auto copiedTrue = [root, source] {
            TreeSignature copy;
            return ReadTreeSignature(root, kDestination, &copy) && copy == source;
        };
        const Side module{"QZCopyRegistryKey", removeDestination,
                          [root] { return QZCopyRegistryKey(root, root, kSource, kDestination) == QZ_S_OK; },
                          copiedTrue};
        const Side regCopyTree{"RegCopyTreeA", removeDestination,
                               [root] {
                                   return CopyIntoNewKey(root,
                                                         [root](HKEY to) { return RegCopyTreeA(root, kSource, to); });
                               },
                               copiedTrue};
        const Side shCopyKey{"SHCopyKeyA", removeDestination,
                             [root] {
                                 return CopyIntoNewKey(
                                     root, [root](HKEY to) { return static_cast<LONG>(SHCopyKeyA(root, kSource, to, 0)); });
                             },
                             copiedTrue};
        context.bench.Compare({kCopyByRegistry, SizeText(keys), module, regCopyTree, kCopyTargetRegistry});
        context.bench.Compare({kCopyByShell, SizeText(keys), module, shCopyKey, kCopyTargetShell});
        RemoveTree(root, kDestination);
    }
    RemoveTree(root, kSource);
}

void DeleteKeyPair(Context& context) {
    const HKEY root = context.sandbox.root();
    for (int keys : kTreeSizes) {
        if (!context.bench.Selected(kDeleteByRegistry, SizeText(keys)) &&
            !context.bench.Selected(kDeleteByShell, SizeText(keys))) {
            continue;
        }
        // Every deletion gets the same fresh tree, copied from a template outside the timing.
        if (!RemoveTree(root, kSource) || !BuildTree(root, kSource, keys)) {
            std::fprintf(stderr, "delete: cannot build the tree of %d keys\n", keys);
            continue;
        }
        const auto rebuild = [root] {
            qz::UniqueHKey victim;
            return RemoveTree(root, kVictim) &&
                   RegCreateKeyExA(root, kVictim, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr,
                                   victim.put(), nullptr) == ERROR_SUCCESS &&
                   RegCopyTreeA(root, kSource, victim.get()) == ERROR_SUCCESS;
        };
        const auto gone = [root] { return !KeyExists(root, kVictim); };
        const Side module{"QZDeleteRegistryKey", rebuild,
                          [root] { return QZDeleteRegistryKey(root, kVictim) == QZ_S_OK; }, gone};
        const Side regDeleteTree{"RegDeleteTreeA", rebuild,
                                 [root] { return RegDeleteTreeA(root, kVictim) == ERROR_SUCCESS; }, gone};
        const Side shDeleteKey{"SHDeleteKeyA", rebuild,
                               [root] { return SHDeleteKeyA(root, kVictim) == ERROR_SUCCESS; }, gone};
        context.bench.Compare({kDeleteByRegistry, SizeText(keys), module, regDeleteTree, kDeleteTarget});
        context.bench.Compare({kDeleteByShell, SizeText(keys), module, shDeleteKey, kDeleteTarget});
        RemoveTree(root, kVictim);
    }
    RemoveTree(root, kSource);
}

}  // namespace qzbench
