import quorvel


def test_package_imports():
    assert quorvel._quorvel.__name__.endswith("_quorvel")
