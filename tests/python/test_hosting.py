"""Hosting-service client output through compress/decompress with the
AI-compact switch off: every line of each client's output comes back."""

import os
import pathlib
import shutil
import subprocess
import tempfile

import pytest

import plovarine

FIXTURES = pathlib.Path(__file__).resolve().parent.parent / "fixtures" / "hosting"


def captures():
    texts = {p.name: p.read_text(encoding="utf-8") for p in sorted(FIXTURES.glob("*.txt"))}
    gh = shutil.which("gh")
    if gh:
        # The client without configuration or network: its own failure text.
        with tempfile.TemporaryDirectory() as cfg:
            env = {k: v for k, v in os.environ.items() if not k.startswith("GH_") and k != "GITHUB_TOKEN"}
            env.update(GH_CONFIG_DIR=cfg, GH_NO_UPDATE_NOTIFIER="1", NO_COLOR="1")
            for args in (["pr", "list", "-R", "octo-org/repo"], ["auth", "status"]):
                run = subprocess.run([gh, *args], env=env, capture_output=True, text=True, timeout=30)
                texts["live " + " ".join(args)] = "gh " + " ".join(args) + "\n" + run.stdout + run.stderr
    return texts


def test_every_capture_keeps_its_lines():
    texts = captures()
    assert len(texts) >= 7
    for name, text in texts.items():
        restored = plovarine.decompress(plovarine.compress(text))
        for line in text.splitlines():
            assert line.strip() in restored, (name, line)


def test_transcript_of_all_clients_round_trips():
    transcript = "\n".join(p.read_text(encoding="utf-8") for p in sorted(FIXTURES.glob("*.txt")))
    restored = plovarine.decompress(plovarine.compress(transcript))
    for line in transcript.splitlines():
        assert line.strip() in restored, line
    assert "ghp_" not in restored
