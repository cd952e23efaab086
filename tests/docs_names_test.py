#!/usr/bin/env python3
"""Holds the developer pages to the code: every name that docs/ARCHITECTURE.md,
docs/guarantees.md and CONTRIBUTING.md put in backticks must exist, and the pages carry no line
counts of code and no history.

    tests/docs_names_test.py SOURCE_ROOT [PAGE...]

A name's shape says what it claims to be, and that is what is looked for:

- a path (a "/" in it, a known source extension, a dotfile): a file or folder of the tree; a
  bare header or source name somewhere in it, a header also where the sources include it with
  <...> (the codec's own);
- `Suite.Name`, `Suite.*`, `Suite.Prefix*`: a GoogleTest case of the sources (TEST, TEST_F,
  TEST_P), the patterns matching at least one;
- `TName` or `EName` (the house's prefixes): a class, struct, enum or alias of the sources;
- `TName::Member`: a member declared in that type's body (an enumerator of an enum), and a
  member function defined somewhere, in the body or as `TName::Member(...)`;
- `lower_snake`: a CTest test, a CMake target or function, a Python function of the tree, an
  identifier of the C++ code (a system call), or a word of a shell script's code (`mutant
  NAME`);
- any other identifier (`RunBatch`, `main()`): an identifier of the C++ code or the CMake files;
- an option (`--jobs`), an environment variable or CMake setting (`TMPDIR`), a tool or a word:
  somewhere in the tree beside the pages, as a whole word.

Comments and string literals do not count as C++ code, so a name that survives only in a comment
is reported. Texts with spaces are commands or quotations; of those only the paths and long
options are checked. What is no code name of the tree at all is in kNotNames, each with its
reason; an entry no page uses any more is reported too, so the list goes with its last use.

Relative links between the pages must reach a file, and an anchor a heading of it.

The architecture's "No ambient state" names the variables of the environment that the program's
own code reads or sets (getenv, setenv, qgetenv, qputenv, qEnvironmentVariable...: by a literal
or through a constant of the same file); a variable the code uses that the paragraph does not
name, or one it names that the code does not use, is reported.

Every finding is printed as PAGE:LINE (SOURCE:LINE for a variable) with the name and what was
looked for, and the test exits 1. Before the pages, the checker runs itself on a small tree and
page of its own with a made-up name of every shape, each of which it must report, so that a
checker that finds nothing fails (exit status 2).
"""

import fnmatch
import os
import pathlib
import re
import sys
import tempfile

kPages = ("docs/ARCHITECTURE.md", "docs/guarantees.md", "CONTRIBUTING.md")

# Backticked things that are no name of the tree, each with why it is none.
kNotNames = {
    "Suite.Case": "the form of a GoogleTest name, not one",
    "T": "the house's type prefix itself",
    "E": "the house's exception prefix itself",
    "kName": "the form of a constant's name",
    "parallel_pipeline": "oneTBB's, which Tessaro chose not to use",
    "serial_in_order": "oneTBB's, which Tessaro chose not to use",
}

kSourceExtensions = (".h", ".cpp", ".c", ".py", ".sh", ".cmake", ".txt", ".md", ".json", ".supp",
                     ".in", ".desktop", ".xml", ".svg")
kCodeExtensions = (".h", ".cpp", ".c")
# Folders made by a build, not kept in the tree: `build/`, `build-sanitize/`, `build-<codename>/`,
# `build/include/`.
kBuildOutput = re.compile(r"^build(-[\w<>.-]+)?(/|$)|^compile_commands\.json$")

# Line counts and line numbers of code, and sentences about what the code was.
kNoFigures = [
    (re.compile(r"\b\d[\d,]*\s+lines\b"), "a line count of code"),
    (re.compile(r"\blines?\s+\d"), "a line number"),
    (re.compile(r"\b[\w/.-]+\.(?:h|cpp|py|sh|cmake|txt|md):\d+"), "a line number"),
    (re.compile(r"\b[Bb]efore,"), "history (\"before, ...\")"),
    (re.compile(r"\b(?:no longer|used to|formerly|previously|until recently)\b", re.I),
     "history"),
    (re.compile(r"\b(?:was once|once was|here once|as it did when)\b", re.I),
     "history"),
    (re.compile(r"\bthe (?:old|previous|former) (?:engine|scheduler|code|version|design)\b",
                re.I), "history"),
]

kCppNoise = re.compile(
    r'//[^\n]*|/\*.*?\*/|R"(?P<d>[^(\s]{0,16})\(.*?\)(?P=d)"|"(?:\\.|[^"\\\n])*"'
    r"|'(?:\\.|[^'\\\n])'", re.S)
kDigitSeparator = re.compile(r"(?<=[0-9A-Fa-f])'(?=[0-9A-Fa-f])")
kCmakeComment = re.compile(r"#[^\n]*")
kTypeDefinition = re.compile(
    r"\b(?:class|struct|union|enum(?:\s+class|\s+struct)?)\s+(?:alignas\s*\([^)]*\)\s*)?"
    r"(?:\[\[[^\]]*\]\]\s*)?(\w+)\s*(?:final\s*)?(?::(?!:)[^;{}()]*)?\{")
kTypeAlias = re.compile(r"\busing\s+(\w+)\s*=|\btypedef\b[^;{}]*?\b(\w+)\s*;")
kNamespace = re.compile(r"\bnamespace\s+([\w:]+)\s*\{")
kGtest = re.compile(
    r"\b(?:TEST|TEST_F|TEST_P|TYPED_TEST|TYPED_TEST_P)\s*\(\s*(\w+)\s*,\s*(\w+)\s*\)")
kAngleInclude = re.compile(r"^[ \t]*#[ \t]*include[ \t]*<([^>]+)>", re.M)
kCtest = re.compile(r"\badd_test\s*\(\s*NAME\s+([^\s)]+)")
kTessaroTest = re.compile(r"\btessaro_test\s*\(\s*([^\s)]+)")
kCmakeDefinition = re.compile(
    r"\b(?:add_library|add_executable|add_custom_target|function|macro|tessaro_add_library)"
    r"\s*\(\s*([^\s)]+)")
kCmakeCall = re.compile(r"^[ \t]*(\w+)\s*\(", re.M)
kShellComment = re.compile(r"(?:^|(?<=\s))#[^\n]*")
kPythonDefinition = re.compile(r"^[ \t]*(?:async[ \t]+)?def[ \t]+(\w+)", re.M)
# Where the program's own code reads or sets a variable of the environment.
kEnvironmentCall = re.compile(
    r"\b(?:secure_getenv|getenv|setenv|unsetenv|putenv|qgetenv|qputenv|qunsetenv"
    r"|qEnvironmentVariable\w*)\s*\(\s*(?:\"(\w+)|(\w+))")
# A variable's name kept in a constant: `constexpr char kDecorationVariable[] = "QT_...";`.
kNameConstant = re.compile(r"\b(k\w+)\s*(?:\[\s*\])?\s*=\s*\"(\w+)\"")
kVariableName = re.compile(r"[A-Z][A-Z0-9_]*")
kProgramFolders = ("app", "cli", "ui", "conversion", "platform")
# The paragraph that says which variables those are.
kAmbientState = re.compile(r"^- \*\*No ambient state\.\*\*.*?(?=^- |^#|^\s*$|\Z)",
                           re.M | re.S)
kIdentifier = re.compile(r"\b[A-Za-z_]\w*\b")
kCodeSpan = re.compile(r"`([^`]+)`")
kLink = re.compile(r"\[[^\]]*\]\(([^)\s]+)\)")
kFence = re.compile(r"^ {0,3}(```|~~~).*?^ {0,3}\1[^\n]*$", re.M | re.S)


def cmake_pattern(name):
    """A CMake name as a pattern: `manpage_${page}` stands for every page; a name that is
    nothing but a variable, `${target}`, stands for none that can be told."""
    if not re.sub(r"\$\{\w+\}", "", name):
        return re.compile(r"(?!)")
    return re.compile("^" + re.sub(r"\\\$\\\{\w+\\\}", r"[\\w.-]+", re.escape(name)) + "$")


def matching_brace(text, opening):
    """The index after the brace that closes the one at `opening`."""
    depth = 0
    for index in range(opening, len(text)):
        if text[index] == "{":
            depth += 1
        elif text[index] == "}":
            depth -= 1
            if depth == 0:
                return index + 1
    return len(text)


class SourceTree:
    """What a source tree holds, as the pages may name it."""

    def __init__(self, root, pages):
        self.root = pathlib.Path(root).resolve()
        self.paths = set()
        self.basenames = set()
        self.angle_includes = set()
        self.identifiers = set()
        self.types = {}
        self.namespaces = set()
        self.gtests = set()
        self.ctests = []
        self.cmake_names = set()
        self.cmake_words = set()
        self.python_functions = set()
        self.shell_words = set()
        self.environment = []
        self.codes = []
        texts = []
        # The pages, and this checker, whose texts hold the very names it looks for.
        skipped = {(self.root / page).resolve() for page in pages}
        skipped.add(pathlib.Path(__file__).resolve())
        for folder, folders, files in os.walk(self.root):
            here = pathlib.Path(folder)
            # The repository's history and any build folder (one holds a CMakeCache.txt) are
            # no part of the tree the pages describe.
            folders[:] = sorted(name for name in folders if name != ".git" and
                                not (here / name / "CMakeCache.txt").exists())
            relative_folder = here.relative_to(self.root).as_posix()
            if relative_folder != ".":
                self.paths.add(relative_folder)
            for name in files:
                path = here / name
                relative = path.relative_to(self.root).as_posix()
                self.paths.add(relative)
                self.basenames.add(name)
                # Other pages, the manual pages and the changelog are words about the code as
                # much as these pages are, not the code.
                if (path.resolve() in skipped or path.suffix == ".md" or name == "changelog" or
                        relative.startswith("tests/corpus/") or
                        (relative.startswith("man/") and re.search(r"\.\d(\.in)?$", name))):
                    continue
                try:
                    if path.stat().st_size > 1 << 20:
                        continue
                    raw = path.read_bytes()
                except OSError:
                    continue
                if b"\0" in raw[:4096]:
                    continue
                text = raw.decode("utf-8", errors="replace")
                texts.append(text)
                self.read(relative, name, text)
        self.text = "\n".join(texts)
        self.code = "\n".join(self.codes)

    def read(self, relative, name, text):
        if name.endswith(kCodeExtensions):
            self.angle_includes.update(kAngleInclude.findall(text))
            if relative.startswith(tuple(f + "/" for f in kProgramFolders)):
                constants = dict(kNameConstant.findall(text))
                for match in kEnvironmentCall.finditer(text):
                    line = text.count("\n", 0, match.start()) + 1
                    variable = match.group(1) or constants.get(match.group(2), match.group(2))
                    self.environment.append((relative, line, variable))
            code = kCppNoise.sub(" ", kDigitSeparator.sub("", text))
            self.codes.append(code)
            self.identifiers.update(kIdentifier.findall(code))
            for match in kTypeDefinition.finditer(code):
                opening = match.end() - 1
                body = code[opening:matching_brace(code, opening)]
                self.types.setdefault(match.group(1), []).append(body)
            for match in kTypeAlias.finditer(code):
                self.types.setdefault(match.group(1) or match.group(2), [])
            for match in kNamespace.finditer(code):
                self.namespaces.update(match.group(1).split("::"))
            self.gtests.update(f"{suite}.{case}" for suite, case in kGtest.findall(code))
        elif name == "CMakeLists.txt" or name.endswith(".cmake"):
            cmake = kCmakeComment.sub("", text)
            self.ctests.extend(cmake_pattern(n) for n in kCtest.findall(cmake))
            self.ctests.extend(cmake_pattern(n) for n in kTessaroTest.findall(cmake))
            self.cmake_names.update(kCmakeDefinition.findall(cmake))
            self.cmake_names.update(kCmakeCall.findall(cmake))
            self.cmake_words.update(kIdentifier.findall(cmake))
        elif name.endswith(".py"):
            self.python_functions.update(kPythonDefinition.findall(text))
        elif name.endswith(".sh") or text.startswith(("#!/bin/sh", "#!/usr/bin/env bash",
                                                      "#!/bin/bash")):
            # A script's own names: its functions, and what it hands them (`mutant NAME`).
            self.shell_words.update(kIdentifier.findall(kShellComment.sub("", text)))

    def in_text(self, word):
        """Whether `word` stands somewhere in the tree beside the pages, as a whole word."""
        # A CMake variable counts where a command line sets it, `-DNAME=...`.
        return re.search(r"(?:(?<![\w-])|(?<=-D))" + re.escape(word) + r"(?![\w-])",
                         self.text) is not None

    def has_option(self, option):
        """Whether the tree passes `option`; a linker option `-Wl,-z,relro,-z,now` counts where
        each of its arguments is passed, through CMake's `LINKER:` as well."""
        if self.in_text(option):
            return True
        if not option.startswith("-Wl,"):
            return False
        arguments = re.findall(r"-[^,]+(?:,[^-,][^,]*)*", option[len("-Wl,"):])
        return bool(arguments) and all(
            self.in_text("-Wl," + argument) or self.in_text("LINKER:" + argument)
            for argument in arguments)

    def is_ctest(self, name):
        return any(pattern.match(name) for pattern in self.ctests)

    def is_cmake_name(self, name):
        return name in self.cmake_names or any(
            cmake_pattern(known).match(name) for known in self.cmake_names if "${" in known)


def is_path(token):
    if token.startswith("/") or " " in token:
        return False
    return ("/" in token or token.endswith(kSourceExtensions) or
            re.fullmatch(r"\.[\w.-]+", token) is not None)


def check_path(tree, token):
    if kBuildOutput.search(token):
        return None
    if re.fullmatch(r"\.\w+", token) and token.endswith(kSourceExtensions):
        return None  # an extension alone, `.cpp`
    if "|" in token:
        # `platform/graphics|system`: each alternative beside the same folder.
        head, _, tail = token.rpartition("/")
        missing = [f"{head}/{alt}" for alt in tail.split("|") if check_path(tree, f"{head}/{alt}")]
        return f"no {', '.join(missing)} in the tree" if missing else None
    path = token.rstrip("/")
    if "/" in path:
        return None if path in tree.paths else "no such file or folder in the tree"
    if path in tree.paths or path in tree.basenames or path in tree.angle_includes:
        return None
    return "no file of that name in the tree"


def check_test(tree, suite, case):
    if case.endswith("*"):
        if any(fnmatch.fnmatchcase(name, f"{suite}.{case}") for name in tree.gtests):
            return None
        return "no GoogleTest case matches it (TEST, TEST_F, TEST_P in the sources)"
    if f"{suite}.{case}" in tree.gtests:
        return None
    return "no such GoogleTest case (TEST, TEST_F, TEST_P in the sources)"


def check_type(tree, name):
    return None if name in tree.types else "no class, struct, enum or alias of that name"


def check_member(tree, owner, member):
    if owner == "std":
        return None
    if owner in tree.namespaces and owner not in tree.types:
        return None if member in tree.identifiers else f"no {member} in the code"
    if owner not in tree.types:
        return f"no class, struct or enum {owner}"
    bodies = [body for body in tree.types[owner]
              if re.search(rf"\b{re.escape(member)}\b", body)]
    if not bodies:
        return f"{owner} declares no {member}"
    name = re.escape(member)
    if not any(re.search(rf"\b{name}\s*\(", body) for body in bodies):
        return None  # a field or an enumerator
    # A member function must have a body somewhere: in the class, or as Owner::Member(...).
    inline = rf"\b{name}\s*\([^;{{}}]*\)[^;{{}}]*(?:\{{|=\s*(?:default|delete|0)\b)"
    if any(re.search(inline, body) for body in bodies) or re.search(
            rf"\b{re.escape(owner)}\s*::\s*{name}\s*\(", tree.code):
        return None
    return f"{owner} declares {member} but defines it nowhere"


def check_wildcard(tree, token):
    """`T…Accessibility`, `…AccessibilityFactory`, `tessaro::…`: the ellipsis stands for a
    part of the name."""
    if token.endswith("::…"):
        owner = token[:-3]
        return None if owner in tree.namespaces or owner in tree.types else f"no {owner}"
    pattern = re.compile("^" + re.escape(token).replace("…", r"\w*") + "$")
    known = tree.types if re.fullmatch(r"[TE]…?[A-Z…][\w…]*", token) else tree.identifiers
    if any(pattern.match(name) for name in known):
        return None
    return "no " + ("type" if known is tree.types else "identifier") + " of that form"


def check_token(tree, token):
    """What is missing for `token`, or None."""
    token = " ".join(token.split())
    if token in kNotNames:
        return None
    # A call, `main()`, `MakeDurable(target)`, `find_package(Qt6)`: the function's name.
    call = re.fullmatch(r"([\w:]+)\([^()]*\)", token)
    if call:
        token = call.group(1)
    if " " in token or token.startswith(('"', "'")):
        # A command or a quoted text: its paths and long options.
        for word in token.split():
            if is_path(word) and not word.startswith("-"):
                missing = check_path(tree, word)
                if missing:
                    return f"{word}: {missing}"
            elif word.startswith("-") and len(word) > 2 and not tree.has_option(word):
                return f"{word}: no such option in the tree"
        return None
    if token.startswith(("/", "std::")):
        return None  # a path of the system (`/dev/null`), the standard library's
    if token.startswith("-"):
        return None if tree.has_option(token) else "no such option in the tree"
    if "…" in token:
        if re.fullmatch(r"[\w…]+(::…)?", token):
            return check_wildcard(tree, token)
        return None  # a name's form, `.NAME.tessaro-…`
    test = re.fullmatch(r"([A-Z]\w*)\.([A-Z]\w*\*?|\*)", token)
    if test:
        return check_test(tree, test.group(1), test.group(2))
    if is_path(token):
        return check_path(tree, token)
    member = re.fullmatch(r"(\w+)::(\w+)", token)
    if member:
        return check_member(tree, member.group(1), member.group(2))
    if re.fullmatch(r"[TE][A-Z]\w*", token) and re.search(r"[a-z]", token):
        return check_type(tree, token)
    if re.fullmatch(r"[a-z][a-z0-9]*(_[a-z0-9]+)+", token):
        if (tree.is_ctest(token) or tree.is_cmake_name(token) or token in tree.python_functions
                or token in tree.identifiers or token in tree.shell_words):
            return None
        return ("no CTest test, CMake target or function, Python function, C++ identifier or "
                "word of a script's code of that name")
    if re.fullmatch(r"[A-Z][a-z]\w*", token):
        if token in tree.identifiers or token in tree.cmake_words:
            return None
        return "no such identifier in the code (comments and texts do not count)"
    if "=" in token:
        token = token.split("=", 1)[0]  # `POWER_CUT_WRAP=eatmydata`: the variable
    return None if tree.in_text(token) else "not found in the tree"


def code_spans(text):
    """Every backticked span of a page outside its fenced blocks, with its line."""
    blanked = kFence.sub(lambda m: "\n" * m.group(0).count("\n"), text)
    for match in kCodeSpan.finditer(blanked):
        yield blanked.count("\n", 0, match.start()) + 1, match.group(1)


def heading_anchors(text):
    anchors = set()
    for line in kFence.sub("", text).splitlines():
        heading = re.match(r"#+\s+(.*)", line)
        if heading:
            slug = re.sub(r"[^\w\- ]", "", heading.group(1).strip().lower()).replace(" ", "-")
            anchors.add(slug)
    return anchors


def check_page(tree, root, page, text, used):
    findings = []
    for line, token in code_spans(text):
        used.add(" ".join(token.split()))
        missing = check_token(tree, token)
        if missing:
            findings.append(f"{page}:{line}: `{' '.join(token.split())}`: {missing}")
    for number, line_text in enumerate(text.splitlines(), 1):
        for pattern, what in kNoFigures:
            found = pattern.search(line_text)
            if found:
                findings.append(f"{page}:{number}: \"{found.group(0)}\": {what}; the pages "
                                f"say what the code does now, the history is in git")
    ambient = kAmbientState.search(text)
    if ambient:
        named = {" ".join(span.split()) for span in kCodeSpan.findall(ambient.group(0))}
        for relative, line, variable in tree.environment:
            if variable not in named:
                findings.append(f"{relative}:{line}: reads or sets {variable}, which {page}'s "
                                f"\"No ambient state\" does not name")
        used_variables = {variable for _, _, variable in tree.environment}
        for variable in sorted(n for n in named if kVariableName.fullmatch(n)):
            if variable not in used_variables:
                line = text.count("\n", 0, text.index(f"`{variable}`", ambient.start())) + 1
                findings.append(f"{page}:{line}: \"No ambient state\" names {variable}, which "
                                f"the code neither reads nor sets")
    for match in kLink.finditer(text):
        target = match.group(1)
        if re.match(r"\w+:", target) or target.startswith("#"):
            continue
        line = text.count("\n", 0, match.start()) + 1
        file_part, _, anchor = target.partition("#")
        linked = (root / page).parent / file_part
        if not linked.exists():
            findings.append(f"{page}:{line}: link ({target}): no such file")
        elif anchor and anchor not in heading_anchors(linked.read_text(encoding="utf-8")):
            findings.append(f"{page}:{line}: link ({target}): no such heading in {file_part}")
    return findings


def check(root, pages):
    root = pathlib.Path(root).resolve()
    tree = SourceTree(root, pages)
    findings = []
    used = set()
    for page in pages:
        text = (root / page).read_text(encoding="utf-8")
        findings.extend(check_page(tree, root, page, text, used))
    if set(pages) == set(kPages):
        for name in sorted(set(kNotNames) - used):
            findings.append(f"tests/docs_names_test.py: `{name}` in kNotNames, which no page "
                            f"names any more: take it out")
    return findings


# A tree and a page of the checker's own: each made-up name must be reported, on its line, and
# nothing else.
kSelfTree = {
    "core/Thing.h": "namespace tessaro {\nclass TThing {\n    void Real();\n    // Ghost()\n"
                    "    void Declared();\n    int Inline() const { return 1; }\n};\n"
                    "enum class TKind { One };\n}\n",
    "core/Thing.cpp": '#include <codec.h>\nvoid RealFunction() { Say("GhostCall"); }\n'
                      "void tessaro::TThing::Real() {}\n",
    "platform/Env.cpp": 'auto a = std::getenv("REAL_VARIABLE");\n'
                        'auto b = getenv("GHOST_VARIABLE");\n'
                        'constexpr char kKept[] = "KEPT_VARIABLE";\n'
                        "auto c = qEnvironmentVariable(kKept);\n"
                        "// UNREAD_VARIABLE: only a comment names it\n",
    "tests/Env.cpp": 'auto c = std::getenv("TEST_VARIABLE");\n',
    "tests/ThingTest.cpp": "TEST(Thing, Works) {}\nTEST_F(Thing, AlsoWorks) {}\n",
    "tests/CMakeLists.txt": "add_test(NAME real_test COMMAND x -DREAL_SETTING=ON)\n"
                            "add_executable(${target} x.cpp)\n"
                            'add_link_options("LINKER:-z,relro")\n'
                            "# add_test(NAME ghost_test)\n",
    "tests/real_test.py": "def test_real():\n    pass\n",
    "scripts/real.sh": "#!/usr/bin/env bash\nrun real_case  # ghost_case\n",
}
kSelfPage = """# Page
Real: `TThing`, `TThing::Real`, `TKind::One`, `RealFunction`, `Thing.Works`, `Thing.*`,
`Thing.Also*`, `core/Thing.h`, `Thing.cpp`, `codec.h`, `real_test`, `test_real`, `core/`,
`tests/real_test.py -x`, `main.txt`, `/dev/null`, `T…Thing`, `tessaro::…`, `E`,
`REAL_SETTING`, `-Wl,-z,relro`, `TThing::Inline`, `real_case`.
- **No ambient state.** The code reads `REAL_VARIABLE` and `KEPT_VARIABLE`,
  but not `UNREAD_VARIABLE`.

`TGhost`
`TThing::Ghost`
`TThing::Declared`
`TGhost::Real`
`GhostCall`
`Thing.Fails`
`Ghost.*`
`Thing.Never*`
`core/Ghost.h`
`Ghost.cpp`
`ghost_test`
`ghost_case`
`test_ghost`
`ghost/`
`tests/ghost_test.py --x`
`T…Ghost`
`--ghost-option`
`GHOST_SETTING`
`-Wl,-z,relro,-z,ghost`
Side by side is 319 lines.
before, one scheduler held both.
It was measured at `core/Thing.cpp:12`.
[away](Missing.md)
"""


def check_the_checker():
    """The lines of kSelfPage that must be reported, against those that were."""
    with tempfile.TemporaryDirectory() as folder:
        root = pathlib.Path(folder)
        for relative, text in kSelfTree.items():
            (root / relative).parent.mkdir(parents=True, exist_ok=True)
            (root / relative).write_text(text, encoding="utf-8")
        # `main.txt` exists only as a file of the tree, no code.
        (root / "main.txt").write_text("", encoding="utf-8")
        (root / "Page.md").write_text(kSelfPage, encoding="utf-8")
        reported = {tuple(finding.split(":")[:2]) for finding in check(root, ["Page.md"])}
    expected = {("Page.md", str(line)) for line in range(7, len(kSelfPage.splitlines()) + 1)}
    expected.remove(("Page.md", "8"))  # the blank line that ends the paragraph
    expected.add(("platform/Env.cpp", "2"))
    return expected - reported, reported - expected


def main():
    if len(sys.argv) < 2:
        print("usage: docs_names_test.py SOURCE_ROOT [PAGE...]", file=sys.stderr)
        return 2
    unseen, wrong = check_the_checker()
    if unseen or wrong:
        print(f"the checker itself is broken: made-up names at {sorted(unseen)} not reported, "
              f"real names at {sorted(wrong)} reported", file=sys.stderr)
        return 2
    pages = sys.argv[2:] or list(kPages)
    findings = check(sys.argv[1], pages)
    for finding in findings:
        print(finding)
    if findings:
        print(f"{len(findings)} finding(s) in {', '.join(pages)}: name what the tree holds, "
              f"or take the name out", file=sys.stderr)
        return 1
    print(f"{', '.join(pages)}: every backticked name is in the tree, no line counts or history")
    return 0


if __name__ == "__main__":
    sys.exit(main())
