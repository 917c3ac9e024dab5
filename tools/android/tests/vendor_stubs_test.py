#!/usr/bin/env python3
"""The stub generator reads which library owns which function from the
vendor headers' "Library:" lines, and refuses headers that do not say.

Usage: vendor_stubs_test.py [SOURCE_DIR]  (SOURCE_DIR: the repository, whose
vendor headers are read as well)
"""

import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import vendor_stubs  # noqa: E402

SOURCE_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..")

# name, header text, expected {library: [functions]} or the error's text
CASES = [
    ("functions follow their library line",
     "/* Library: liba.so */\nint a_one(void);\nint a_two(int x);\n"
     "/* Library: libb.so (and more words) */\nvoid b_one(const char* s, int (*cb)(int));\n",
     {"liba.so": ["a_one", "a_two"], "libb.so": ["b_one"]}),
    ("types, enums, records, macros and static_asserts are not functions",
     "#ifndef H\n#define H(x) f(x)\n#include <stdint.h>\n/* Library: liba.so */\n"
     "typedef void (*cb_t)(int);\ntypedef struct { int f; int (*g)(void); } rec_t;\n"
     "enum { A = 1, B = (2) };\nstruct s { int m; };\n"
     '#ifdef __cplusplus\nstatic_assert(sizeof(rec_t) > 0, "size (bytes)");\n#endif\n'
     "int real(rec_t* r);\n#endif\n",
     {"liba.so": ["real"]}),
    ("extern C blocks are looked into",
     '#ifdef __cplusplus\nextern "C" {\n#endif\n/* Library: libc1.so */\nint inside(void);\n'
     "#ifdef __cplusplus\n}\n#endif\n",
     {"libc1.so": ["inside"]}),
    ("declarations split over lines, comments between",
     "// Library: libx.so\nint spread(int a, /* why */\n           int b);\n",
     {"libx.so": ["spread"]}),
    ("a function before any library line", "int orphan(void);\n/* Library: liba.so */\n",
     "orphan is declared before any 'Library:' line"),
    ("a function declared for two libraries",
     "/* Library: liba.so */\nint twice(void);\n/* Library: libb.so */\nint twice(void);\n",
     "twice is declared for liba.so and libb.so"),
    ("a library line with no function", "/* Library: liba.so */\nenum { X };\n",
     "liba.so has a 'Library:' line but no functions"),
    ("an unbalanced brace", "/* Library: liba.so */\nint f(void);\n}\n", "unbalanced"),
]


class VendorStubs(unittest.TestCase):
    def header(self, text):
        f = tempfile.NamedTemporaryFile("w", suffix=".h", delete=False)
        f.write(text)
        f.close()
        self.addCleanup(os.unlink, f.name)
        return f.name

    def test_headers_name_the_owner_of_each_function(self):
        for name, text, expected in CASES:
            with self.subTest(name):
                path = self.header(text)
                if isinstance(expected, dict):
                    self.assertEqual(vendor_stubs.libraries([path]), expected)
                else:
                    with self.assertRaises(vendor_stubs.HeaderError) as caught:
                        vendor_stubs.libraries([path])
                    self.assertIn(expected, str(caught.exception))

    def test_the_project_headers_give_every_vendor_library_its_functions(self):
        modem = os.path.join(SOURCE_DIR, "platform", "modem", "include", "modem", "vendor")
        qmi = os.path.join(SOURCE_DIR, "platform", "qmi", "include", "qmi", "qmi_client.h")
        headers = sorted(os.path.join(modem, h) for h in os.listdir(modem)) + [qmi]
        libs = vendor_stubs.libraries(headers)
        # Each library and the functions the deliverables call in it.
        expected = {
            "liboncrpc.so": {"oncrpc_init", "oncrpc_task_start"},
            "libcm.so": {"cmcb_app_init"},
            "libgstk_exp.so": {"gstk_expcb_app_init"},
            "libpbmlib.so": {"pbmlibcb_app_init"},
            "libwms.so": {"wmscb_app_init", "wms_null"},
            "libnv.so": {"nv_null"},
            "libgsdi_exp.so": {"gsdi_expcb_app_init", "gsdi_exp_null", "gsdi_init",
                               "gsdi_get_card_mode", "gsdi_run_gsm_algorithm",
                               "gsdi_usim_authentication", "gsdi_sim_read"},
            "libmmgsdilib.so": {"mmgsdilibcb_app_init", "mmgsdilib_null", "mmgsdi_client_id_reg",
                                "mmgsdi_read_transparent"},
            "libqmi.so": {"qmi_init", "qmi_release", "vs_get_service_object_internal_v01",
                          "qmi_client_init", "qmi_client_get_service_version",
                          "qmi_client_send_msg_sync", "qmi_client_release"},
        }
        self.assertEqual({lib: set(names) for lib, names in libs.items()}, expected)

    def test_a_stub_defines_each_function_once(self):
        text = vendor_stubs.stub_source("liba.so", ["one", "two"])
        self.assertEqual([line for line in text.splitlines() if line.startswith("void ")],
                         ["void one(void) {}", "void two(void) {}"])


if __name__ == "__main__":
    if len(sys.argv) > 1:
        SOURCE_DIR = sys.argv[1]
    unittest.main(argv=[sys.argv[0]])
