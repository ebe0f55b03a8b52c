#!/usr/bin/env python3
"""Prints a SAML 2.0 assertion made by pysaml2, in Base64 with "-" for "+"
(as the documents token service writes it).

saml_assertion.py NOT_ON_OR_AFTER   the Conditions' end ("none": no attribute)
"""
import base64
import sys

try:
    from saml2 import saml
except ImportError:  # a Python of its own beside Debian's packages
    sys.path.append("/usr/lib/python3/dist-packages")
    from saml2 import saml

conditions = saml.Conditions()
if sys.argv[1] != "none":
    conditions.not_on_or_after = sys.argv[1]
a = saml.Assertion(id="t1", version="2.0", issue_instant="2024-01-01T00:00:00Z",
                   issuer=saml.Issuer(text="test"), conditions=conditions)
print(base64.b64encode(a.to_string()).decode().replace("+", "-"))
