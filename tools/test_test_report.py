"""Tests of scripts/test-report.py, the list of skipped cases in the test
command's stage table. Run from the repository root:

    python3 -m unittest tools/test_test_report.py
"""

import importlib.util
import os
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
module_spec = importlib.util.spec_from_file_location("test_report", os.path.join(HERE, "..", "scripts", "test-report.py"))
report = importlib.util.module_from_spec(module_spec)
module_spec.loader.exec_module(report)

LOG = """1/1 Test: service_tls_host
Output:
----------------------------------------------------------
test_a (__main__.Certificates.test_a) ... skipped 'no unshare command on this machine'
test_b (__main__.Certificates.test_b) ... skipped "the run's CA cannot be trusted"
test_c (__main__.Certificates.test_c) ... ok
<end of output>
"""


class PythonSkips(unittest.TestCase):
    def test_every_skip_is_listed_with_its_reason_whatever_its_quotes(self):
        found = [f for name, lines in report.entries(LOG) for f in report.findings(name, lines)]
        self.assertEqual(found, [("skip", "service_tls_host", "Certificates.test_a", "no unshare command on this machine"),
                                 ("skip", "service_tls_host", "Certificates.test_b", "the run's CA cannot be trusted")])


if __name__ == "__main__":
    unittest.main()
