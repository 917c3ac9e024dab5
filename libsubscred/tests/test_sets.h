// 3GPP TS 35.208 test sets 1-3 with the derived values (AUTN, AUTS with
// SQN_MS = the set's SQN, SRES by c2, Kc by c3), as published.
#pragma once

#include <array>
#include <string>

namespace subscred_test {

// Each entry is one published set, every value a hex string without separators that a test turns
// into bytes before use; number is the set's own index, one more than its position in the array.
struct TestSet {
    int number;
    const char* k;
    const char* opc;
    const char* rand;
    const char* sqn;
    const char* amf;
    const char* res;
    const char* ck;
    const char* ik;
    const char* autn;
    const char* auts;
    const char* sres;
    const char* kc;
};

// Being inline, the array is defined once however many test files include the header; the
// initialisers follow the field order of TestSet, so a field added there must be inserted at the
// same place in all three entries.
inline const TestSet kTestSets[] = {
    {1, "465b5ce8b199b49faa5f0a2ee238a6bc", "cd63cb71954a9f4e48a5994e37a02baf",
     "23553cbe9637a89d218ae64dae47bf35", "ff9bb4d0b607", "b9b9", "a54211d5e3ba50bf",
     "b40ba9a3c58b2a05bbf0d987b21bf8cb", "f769bcd751044604127672711c6d3441",
     "55f328b43577b9b94a9ffac354dfafb3", "ba853f3c123ccf44e93596e355c6", "46f8416a",
     "eae4be823af9a08b"},
    {2, "0396eb317b6d1c36f19c1c84cd6ffd16", "53c15671c60a4b731c55b4a441c0bde2",
     "c00d603103dcee52c4478119494202e8", "fd8eef40df7d", "af17", "d3a628ed988620f0",
     "58c433ff7a7082acd424220f2b67c556", "21a8c1f929702adb3e738488b9f5c5da",
     "39f96cd9800faf175df5b31807e258b0", "cd7ff630bebc1fb5eba74924b0e0", "4b20081d",
     "933b5481c192a8fb"},
    {3, "fec86ba6eb707ed08905757b1bb44b8f", "1006020f0a478bf6b699f15c062e42b3",
     "9f7c8d021accf4db213ccff0c7f71a6a", "9d0277595ffc", "725c", "8011c48c0c214ed2",
     "5dbdbb2954e8f3cde665b046179a5098", "59a92d3b476a0443487055cf88b2307b",
     "ae4a3a9b4c97725c9cabc3e99baf7281", "43aeaaddd33a9f8be774d095d08b", "8c308a5e",
     "aa01739b8caa976d"},
};

}  // namespace subscred_test
