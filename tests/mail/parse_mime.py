#!/usr/bin/python3
"""Reads one message file with Python's email package (default policy) and prints, as JSON,
its root headers (decoded), the From mailbox and the MIME tree with decoded contents.
A second parser, independent of GMime, for the composer tests. Usage: parse_mime.py FILE"""
import base64
import json
import sys
from email import policy
from email.parser import BytesParser


def defects_of(obj):
    return [type(d).__name__ for d in obj.defects]


def part_info(part):
    info = {
        "content_type": part.get_content_type(),
        "charset": part.get_param("charset"),
        "transfer_encoding": part.get("Content-Transfer-Encoding"),
        "disposition": part.get_content_disposition(),
        "filename": part.get_filename(),
        "defects": defects_of(part),
    }
    if part.is_multipart():
        info["children"] = [part_info(child) for child in part.iter_parts()]
    elif part.get_content_maintype() == "text":
        info["text"] = part.get_content()
    else:
        info["content_base64"] = base64.b64encode(part.get_payload(decode=True)).decode("ascii")
    return info


def main():
    with open(sys.argv[1], "rb") as f:
        message = BytesParser(policy=policy.default).parse(f)
    headers = []
    for name, value in message.items():
        headers.append({"name": name, "value": str(value), "defects": defects_of(value)})
    sender = message["From"].addresses[0] if message["From"] else None
    result = {
        "headers": headers,
        "from": {"display_name": sender.display_name, "addr_spec": sender.addr_spec}
        if sender
        else None,
        "tree": part_info(message),
    }
    json.dump(result, sys.stdout, ensure_ascii=False)


if __name__ == "__main__":
    main()
