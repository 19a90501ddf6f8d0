import plovarine


def test_code_paragraphs_among_prose_come_back_byte_for_byte():
    prose = "echo $$HOME and $S|12 stay as they are\nplain words between the code blocks"
    parts = []
    for i in range(40):
        parts.append("import os\n\ndef handle_request_number(request_parameter_%d):\n"
                     "        return request_parameter_%d  # $cost\n" % (i, i))
        parts.append(prose)
    text = "\n\n".join(parts)
    assert not text.endswith("\n")
    packed = plovarine.compress(text)
    assert plovarine.decompress(packed) == text


def test_sql_dump_secrets_never_leave():
    dump = "-- replica postgres://admin:s3cretPw@db.internal:5432/app\n-- password=hunter2\n"
    dump += "".join("INSERT INTO users VALUES (%d, 'name%d', 'p%d@example.org');\n" % (i, i, i) for i in range(3))
    packed = plovarine.compress(dump)
    assert "s3cretPw" not in packed and "hunter2" not in packed
    assert "INSERT INTO users VALUES" in plovarine.decompress(packed)
