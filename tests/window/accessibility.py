#!/usr/bin/python3
"""The window as a screen reader, voice control or switch access meets it,
through AT-SPI (python3-pyatspi).

    accessibility.py TITLE press   finds the push button "Run" in the frame
                                   named TITLE and does each of its actions
                                   named Press once
    accessibility.py TITLE tree    checks the frame's tree: the title bar's
                                   text is text that is not focusable, the
                                   button is focusable

Prints what it found; exits 1 on a finding that is wrong, 2 when the window
never shows on the accessibility bus.
"""
import sys
import time

import pyatspi

WAIT_SECONDS = 60


def find_frame(title):
    desktop = pyatspi.Registry.getDesktop(0)
    for application in desktop:
        if application is None:
            continue
        for child in application:
            if child is not None and child.getRole() == pyatspi.ROLE_FRAME and child.name == title:
                return child
    return None


def descendant(root, role, name):
    return pyatspi.findDescendant(root, lambda a: a is not None and a.getRole() == role and a.name == name)


def tree(node, depth=0):
    lines = ["  " * depth + f"{node.getRoleName()} {node.name!r}"]
    for child in node:
        if child is not None:
            lines += tree(child, depth + 1)
    return lines


def fail(message):
    print(message)
    sys.exit(1)


def main():
    title, mode = sys.argv[1], sys.argv[2]
    deadline = time.monotonic() + WAIT_SECONDS
    frame = find_frame(title)
    while frame is None or descendant(frame, pyatspi.ROLE_PUSH_BUTTON, "Run") is None:
        if time.monotonic() > deadline:
            print(f"no frame named {title!r} with a push button 'Run' on the accessibility bus")
            sys.exit(2)
        time.sleep(0.2)
        frame = find_frame(title)
    button = descendant(frame, pyatspi.ROLE_PUSH_BUTTON, "Run")

    if mode == "press":
        action = button.queryAction()
        names = [action.getName(i) for i in range(action.nActions)]
        print("actions of 'Run':", ", ".join(names))
        presses = [i for i, name in enumerate(names) if name == "Press"]
        if not presses:
            fail("'Run' has no Press action")
        # Each action named Press, as one tool or another picks its own.
        for index in presses:
            if not action.doAction(index):
                fail(f"the Press action {index} of 'Run' failed")
            time.sleep(0.5)
        print(f"pressed 'Run' {len(presses)} times")
    elif mode == "tree":
        text = pyatspi.findDescendant(frame, lambda a: a is not None and a != frame and a.name == title)
        if text is None or text.getRole() not in (pyatspi.ROLE_LABEL, pyatspi.ROLE_HEADING, pyatspi.ROLE_STATIC):
            found = "nothing" if text is None else f"{text.getRoleName()} ({text.getRole()})"
            fail(f"no text {title!r} in the frame, but {found}:\n" + "\n".join(tree(frame)))
        if text.getState().contains(pyatspi.STATE_FOCUSABLE):
            fail(f"the {text.getRoleName()} {title!r} says it is focusable")
        if not button.getState().contains(pyatspi.STATE_FOCUSABLE):
            fail("the button 'Run' says it is not focusable")
        print(f"the title is a {text.getRoleName()} that takes no focus; 'Run' takes the focus")
    else:
        fail(f"unknown mode {mode!r}")


if __name__ == "__main__":
    main()
