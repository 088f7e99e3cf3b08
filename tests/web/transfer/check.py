#!/usr/bin/env python3
"""Checks one transfer between two devices from the driver's answers:
   check.py id FROM_ISSUE.jsonl             prints the id the issuing device showed
   check.py moved FROM_PLAY.jsonl TO_ENTER.jsonl FROM_AGAIN.jsonl
the receiving device has the player's uid, items and progress; the device left starts afresh."""
import json
import sys


def answers(path):
    with open(path, encoding="utf-8") as f:
        return [json.loads(line) for line in f if line.strip()]


def states(path):
    return [a for a in answers(path) if "scene" in a]


def fail(message):
    print("transfer check: " + message, file=sys.stderr)
    sys.exit(1)


def main():
    if sys.argv[1] == "id":
        for a in answers(sys.argv[2]):
            if not a.get("ok", False):
                fail("a command failed while issuing: " + json.dumps(a, ensure_ascii=False))
        last = states(sys.argv[2])[-1]
        tid = last.get("account", {}).get("transfer_id")
        if last.get("account", {}).get("page") != "issued" or not tid:
            fail("no id was issued: " + json.dumps(last.get("account"), ensure_ascii=False))
        print(tid)
        return
    played, entered, again = (states(p) for p in sys.argv[2:5])
    before = played[-1]
    after = entered[-1]
    left = again[-1]
    uid = before["userInfoData"]["id"]
    problems = []
    if after["userInfoData"].get("id") != uid:
        problems.append("the receiving device is %s, not %s" % (after["userInfoData"].get("id"), uid))
    if after["userInfoData"].get("item") != before["userInfoData"].get("item"):
        problems.append("items %s, not %s" % (after["userInfoData"].get("item"), before["userInfoData"].get("item")))
    for key in ("storyPhase", "level", "experience", "strength", "prologue", "tutorial"):
        if after["playerInfoData"].get(key) != before["playerInfoData"].get(key):
            problems.append("%s %s, not %s" % (key, after["playerInfoData"].get(key), before["playerInfoData"].get(key)))
    if after["scene"] != "Controller.play":
        problems.append("the receiving device is on " + after["scene"])
    if left["userInfoData"].get("id") in (None, uid):
        problems.append("the device left still has the player (%s)" % left["userInfoData"].get("id"))
    if left["scene"] != "Controller.screen" or left["playerInfoData"].get("prologue") != 0:
        problems.append("the device left did not start afresh: %s, prologue %s" %
                        (left["scene"], left["playerInfoData"].get("prologue")))
    if problems:
        fail("; ".join(problems))
    print("transfer check: %s moved with %s items at phase %s; the device left is %s" %
          (uid, after["userInfoData"].get("item"), after["playerInfoData"].get("storyPhase"),
           left["userInfoData"].get("id")))


main()
