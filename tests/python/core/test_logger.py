import re
import subprocess
import sys
import textwrap


def run(code: str) -> subprocess.CompletedProcess[str]:
    return subprocess.run([sys.executable, "-c", textwrap.dedent(code)], capture_output=True, text=True, check=True)


def test_unconfigured_logging_writes_info_lines_to_stdout():
    out = run(
        """
        import logging
        from varno.core.logger import logger, setup_logger
        logger.info("hello")
        logger.debug("hidden")
        assert setup_logger() is logger and len(logger.handlers) == 1
        assert logger.level == logging.INFO and logger.propagate is False
        """
    )
    assert re.fullmatch(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ - varno - INFO - hello\n", out.stdout)
    assert out.stderr == ""


def test_configured_application_keeps_control():
    out = run(
        """
        import logging, sys
        logging.basicConfig(stream=sys.stderr, format="ROOT %(name)s %(message)s", level=logging.INFO)
        from varno.core.logger import logger
        assert logger.handlers == [] and logger.propagate is True and logger.level == logging.NOTSET
        logger.info("routed")
        """
    )
    assert out.stdout == "" and out.stderr == "ROOT varno routed\n"


def test_other_names_are_configured_alike():
    run(
        """
        import logging
        from varno.core.logger import logger, setup_logger
        other = setup_logger("varno-other")
        assert other is not logger and len(other.handlers) == 1 and other.propagate is False
        assert len(logger.handlers) == 1
        try:
            setup_logger(3)
        except TypeError:
            pass
        else:
            raise AssertionError("a non-string name must be refused")
        """
    )


def test_a_level_set_before_the_package_first_logs_is_kept():
    # The package sets its logger up when it first logs, not when it is imported.
    out = run(
        """
        import logging
        import varno
        logging.getLogger("varno").setLevel(logging.ERROR)
        from varno.core.logger import logger
        logger.warning("hidden")
        logger.error("shown")
        assert logger.level == logging.ERROR and len(logger.handlers) == 1
        """
    )
    assert out.stdout.endswith(" - varno - ERROR - shown\n") and "hidden" not in out.stdout
