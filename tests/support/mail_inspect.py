"""Reads a received mail with Python's email package and prints what a mail program would see, as JSON.

Output: {"headers": [[name, decoded value], ...], "defects": [...], "root": NODE} where a NODE is
{"type", "charset", "cte", "content_id", "disposition", "filename", "defects", and either "parts": [NODE...]
or "payload_b64" (the decoded body bytes, Base64)}.

usage: mail_inspect.py FILE.eml
"""
import base64
import email
import email.policy
import json
import sys


def node(part):
    out = {
        "type": part.get_content_type(),
        "charset": part.get_content_charset(),
        "cte": part.get("Content-Transfer-Encoding"),
        "content_id": part.get("Content-ID"),
        "disposition": part.get_content_disposition(),
        "filename": part.get_filename(),
        "defects": [type(d).__name__ for d in part.defects],
    }
    if part.is_multipart():
        out["parts"] = [node(p) for p in part.iter_parts()]
    else:
        out["payload_b64"] = base64.b64encode(part.get_payload(decode=True) or b"").decode("ascii")
    return out


def main():
    with open(sys.argv[1], "rb") as f:
        msg = email.message_from_bytes(f.read(), policy=email.policy.default)
    result = {
        "headers": [[name, str(value)] for name, value in msg.items()],
        "root": node(msg),
    }
    json.dump(result, sys.stdout, ensure_ascii=False)


if __name__ == "__main__":
    main()
