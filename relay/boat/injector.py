# Replays the desktop input events of the relay on the VM's X display :0: one JSON object a line on
# standard input, each turned into one xdotool run. The relay has checked every event; a line that is
# not JSON is skipped all the same.
import json
import os
import subprocess
import sys

ENVIRONMENT = dict(os.environ, DISPLAY=":0")
BUTTONS = {"left": "1", "middle": "2", "right": "3"}
MOST_CLICKS = 20
MOST_KEY = 64
MOST_TEXT = 4000


def xdotool(arguments, output=subprocess.DEVNULL):
    # A failing xdotool concerns its own event only; one that cannot be started at all ends the
    # injector (the exception is not caught), and the relay's next write then fails.
    return subprocess.run(["xdotool", *arguments], env=ENVIRONMENT, stdin=subprocess.DEVNULL,
                          stdout=output, stderr=subprocess.DEVNULL, check=False)


def screen_size():
    words = xdotool(["getdisplaygeometry"], subprocess.PIPE).stdout.split()
    if len(words) == 2:
        try:
            return int(words[0]), int(words[1])
        except ValueError:
            pass
    return 1920, 1080


def pixel(fraction, size):
    # round() takes a half to the even neighbour.
    return round(min(max(float(fraction), 0.0), 1.0) * (size - 1))


def clicks(amount, forward, backward):
    if amount == 0:
        return []
    return ["click", "--repeat", str(min(abs(amount), MOST_CLICKS)), forward if amount > 0 else backward]


def arguments_for(event, width, height):
    kind = event.get("type")
    if kind == "key":
        return ["key", "--clearmodifiers", str(event.get("key", ""))[:MOST_KEY]]
    if kind == "text":
        return ["type", "--delay", "6", "--", str(event.get("text", ""))[:MOST_TEXT]]
    if kind not in ("move", "down", "up", "scroll"):
        return None
    move = ["mousemove", str(pixel(event.get("x", 0), width)), str(pixel(event.get("y", 0), height))]
    button = BUTTONS.get(event.get("button"), "1")
    if kind == "down":
        return move + ["mousedown", button]
    if kind == "up":
        return move + ["mouseup", button]
    if kind == "scroll":
        dx, dy = int(event.get("dx", 0)), int(event.get("dy", 0))
        return move + clicks(dy, "5", "4") + clicks(dx, "7", "6")
    return move


def main():
    width, height = screen_size()
    for line in sys.stdin.buffer:
        try:
            event = json.loads(line)
            arguments = arguments_for(event, width, height) if isinstance(event, dict) else None
        except (ValueError, TypeError, OverflowError):
            continue
        if arguments is not None:
            xdotool(arguments)


main()
