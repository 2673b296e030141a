import asyncio
import threading
import time

import pytest

from varno.parsers.async_bridge import AsyncExtractionBatch, AsyncExtractionBridge

class Recorder:
    """An iterator that records how it was driven."""

    def __init__(self, count, fail_after=None, error=None):
        self.count = count
        self.fail_after = fail_after
        self.error = error
        self.produced = 0
        self.closed = 0
        self.threads = set()

    def __iter__(self):
        return self

    def __next__(self):
        self.threads.add(threading.get_ident())
        if self.fail_after is not None and self.produced == self.fail_after:
            raise self.error
        if self.produced >= self.count:
            raise StopIteration
        self.produced += 1
        return self.produced - 1

    def close(self):
        self.closed += 1


async def drain(bridge):
    return [item async for item in bridge]


@pytest.mark.parametrize(
    ("maxsize", "batch_size", "message"),
    [(0, 128, "maxsize must be at least 1"), (-1, 0, "maxsize must be at least 1"), (4, 0, "batch_size must be at least 1")],
)
@pytest.mark.asyncio
async def test_limits_are_checked(maxsize, batch_size, message):
    with pytest.raises(ValueError, match=message):
        AsyncExtractionBridge(lambda: iter(()), maxsize, batch_size)


@pytest.mark.asyncio
async def test_wrongly_typed_limits_are_refused():
    with pytest.raises(TypeError):
        AsyncExtractionBridge(lambda: iter(()), "4")
    with pytest.raises(TypeError):
        AsyncExtractionBridge.from_batches(lambda: iter(()), maxsize=1.5)


async def received_before(bridge, error_type):
    """The items a consumer receives before the bridge raises `error_type`,
    and the error."""
    received = []
    with pytest.raises(error_type) as caught:
        async for item in bridge:
            received.append(item)
    return received, caught.value


async def assert_failure_follows_items(bridge, source, error, count):
    received, raised = await received_before(bridge, type(error))
    assert raised is error
    assert received == list(range(count))
    assert source.closed == 1
    with pytest.raises(StopAsyncIteration):
        await bridge.__anext__()


def test_construction_needs_no_loop_and_calls_no_factory():
    calls = []
    AsyncExtractionBridge(lambda: calls.append(1) or iter(()))
    assert calls == []


@pytest.mark.parametrize(
    "kwargs",
    [{"items": (1,)}, {"done": 1}, {"window_done": None}, {"error": "boom"}],
)
def test_batch_record_fields_are_checked(kwargs):
    with pytest.raises(TypeError):
        AsyncExtractionBatch(**kwargs)


def test_batch_record_defaults():
    record = AsyncExtractionBatch()
    assert (record.items, record.error, record.done, record.window_done) == (None, None, False, False)
    record = AsyncExtractionBatch([1], None, True, False)
    assert record.items == [1] and record.done


@pytest.mark.asyncio
@pytest.mark.parametrize("count", [0, 1, 300, 128 * 3, 128 * 3 + 1, 1000])
async def test_every_item_then_the_end(count):
    source = Recorder(count)
    bridge = AsyncExtractionBridge(lambda: source, batch_size=128)
    assert await drain(bridge) == list(range(count))
    assert source.closed == 1
    with pytest.raises(StopAsyncIteration):
        await bridge.__anext__()


@pytest.mark.asyncio
async def test_300_items_in_batches_of_128_end_with_stop():
    bridge = AsyncExtractionBridge(lambda: iter(range(300)), batch_size=128)
    received = []
    with pytest.raises(StopAsyncIteration):
        while True:
            received.append(await bridge.__anext__())
    assert received == list(range(300))


@pytest.mark.asyncio
@pytest.mark.parametrize("maxsize", [1, 2, 4])
async def test_windows_read_no_more_than_the_queue_holds(maxsize):
    source = Recorder(10_000)
    bridge = AsyncExtractionBridge(lambda: source, maxsize=maxsize, batch_size=10)
    assert await bridge.__anext__() == 0
    deadline = time.monotonic() + 5
    while not bridge._producer.done() and time.monotonic() < deadline:
        await asyncio.sleep(0.01)
    await asyncio.sleep(0.05)
    window = max(maxsize - 1, 1)
    assert source.produced == window * 10
    await bridge.aclose()


@pytest.mark.asyncio
async def test_the_failure_follows_the_items_read_before_it():
    error = KeyError("boom")
    source = Recorder(1000, fail_after=130, error=error)
    bridge = AsyncExtractionBridge(lambda: source, batch_size=128)
    await assert_failure_follows_items(bridge, source, error, 130)


@pytest.mark.asyncio
async def test_a_base_exception_of_the_iterator_reaches_the_consumer():
    error = KeyboardInterrupt()
    bridge = AsyncExtractionBridge(lambda: Recorder(5, fail_after=3, error=error))
    received = []
    with pytest.raises(KeyboardInterrupt) as caught:
        async for item in bridge:
            received.append(item)
    assert caught.value is error and received == [0, 1, 2]


@pytest.mark.asyncio
async def test_the_factory_runs_once_on_a_worker_thread():
    calls = []

    def factory():
        calls.append(threading.get_ident())
        return iter(range(3))

    bridge = AsyncExtractionBridge(factory)
    assert await drain(bridge) == [0, 1, 2]
    assert len(calls) == 1 and calls[0] != threading.get_ident()


@pytest.mark.parametrize(
    ("factory", "error_type"),
    [(lambda: (_ for _ in ()).throw(OSError("gone")), OSError), (lambda: [1, 2], TypeError)],
)
@pytest.mark.asyncio
async def test_factory_failures_are_raised_by_the_first_step(factory, error_type):
    bridge = AsyncExtractionBridge(factory)
    with pytest.raises(error_type):
        await bridge.__anext__()
    with pytest.raises(StopAsyncIteration):
        await bridge.__anext__()


@pytest.mark.asyncio
async def test_a_raising_factory_is_raised_as_is():
    error = OSError("gone")

    def factory():
        raise error

    bridge = AsyncExtractionBridge(factory)
    with pytest.raises(OSError) as caught:
        await bridge.__anext__()
    assert caught.value is error


@pytest.mark.asyncio
async def test_batch_mode_skips_empty_lists_and_gives_out_items():
    batches = [[1, 2], [], [3], list(range(4, 600))]
    bridge = AsyncExtractionBridge.from_batches(lambda: iter(batches), maxsize=2)
    assert await drain(bridge) == [1, 2, 3, *range(4, 600)]


@pytest.mark.asyncio
async def test_batch_mode_refuses_a_value_that_is_not_a_list():
    bridge = AsyncExtractionBridge.from_batches(lambda: iter([[1], (2, 3)]))
    received = []
    with pytest.raises(TypeError):
        async for item in bridge:
            received.append(item)
    assert received == [1]


@pytest.mark.asyncio
async def test_close_before_the_first_step_starts_nothing():
    calls = []
    bridge = AsyncExtractionBridge(lambda: calls.append(1) or iter(range(3)))
    await bridge.aclose()
    assert calls == []
    with pytest.raises(StopAsyncIteration):
        await bridge.__anext__()


@pytest.mark.asyncio
async def test_close_from_two_tasks_shares_one_sequence():
    source = Recorder(10_000)
    bridge = AsyncExtractionBridge(lambda: source)
    await bridge.__anext__()
    await asyncio.gather(bridge.aclose(), bridge.aclose())
    await bridge.aclose()
    assert source.closed == 1


@pytest.mark.asyncio
async def test_async_with_closes_and_lets_the_body_error_through():
    source = Recorder(10_000)
    with pytest.raises(LookupError):
        async with AsyncExtractionBridge(lambda: source) as bridge:
            assert await bridge.__anext__() == 0
            raise LookupError("body")
    assert source.closed == 1


@pytest.mark.asyncio
async def test_iterators_without_close_are_skipped():
    bridge = AsyncExtractionBridge(lambda: iter(range(1000)))
    await bridge.__anext__()
    await bridge.aclose()


@pytest.mark.asyncio
async def test_close_while_a_hand_off_waits_ends_the_producer_quickly():
    source = Recorder(10_000)
    bridge = AsyncExtractionBridge(lambda: source, maxsize=1, batch_size=4)
    # Run one window without a consumer: its first batch fills the queue and
    # the hand-off of its marker waits for room.
    bridge._start(1)
    deadline = time.monotonic() + 5
    while source.produced < 4 and time.monotonic() < deadline:
        await asyncio.sleep(0.01)
    await asyncio.sleep(0.1)
    assert bridge._queue.full()
    started = time.monotonic()
    await bridge.aclose()
    assert time.monotonic() - started < 1.0
    assert bridge._producer is None
    assert source.closed == 1
    with pytest.raises(StopAsyncIteration):
        await bridge.__anext__()


@pytest.mark.asyncio
async def test_close_by_another_task_ends_a_waiting_consumer():
    release = threading.Event()
    closed = []

    def slow():
        try:
            yield 1
            release.wait(5)
            yield 2
        finally:
            closed.append(True)

    bridge = AsyncExtractionBridge(slow, batch_size=2)
    consumer = asyncio.create_task(bridge.__anext__())
    await asyncio.sleep(0.1)
    assert not consumer.done()
    closer = asyncio.create_task(bridge.aclose())
    await asyncio.sleep(0.1)
    release.set()
    await closer
    with pytest.raises(StopAsyncIteration):
        await asyncio.wait_for(consumer, 5)
    assert closed == [True]


class FailingQueue(asyncio.Queue):
    """A queue whose put fails on the window marker, as a broken hand-off would."""

    def __init__(self, maxsize, error):
        super().__init__(maxsize)
        self.error = error

    async def put(self, item):
        if item.window_done:
            raise self.error
        await super().put(item)


@pytest.mark.asyncio
async def test_a_failed_hand_off_reaches_the_waiting_consumer():
    error = RuntimeError("hand-off failed")
    source = Recorder(10_000)
    bridge = AsyncExtractionBridge(lambda: source, maxsize=4, batch_size=2)
    bridge._queue = FailingQueue(4, error)
    await assert_failure_follows_items(bridge, source, error, 6)


@pytest.mark.asyncio
async def test_a_failed_hand_off_is_not_lost_when_the_queue_still_holds_records():
    error = RuntimeError("hand-off failed")
    source = Recorder(10_000)
    bridge = AsyncExtractionBridge(lambda: source, maxsize=1, batch_size=3)
    bridge._queue = FailingQueue(1, error)
    received, raised = await received_before(bridge, RuntimeError)
    assert raised is error
    assert received == [0, 1, 2]


@pytest.mark.asyncio
async def test_cancelling_a_waiting_consumer_loses_nothing():
    gate = threading.Event()

    def gated():
        yield from range(3)
        gate.wait(5)
        yield from range(3, 10)

    bridge = AsyncExtractionBridge(gated, maxsize=2, batch_size=3)
    assert [await bridge.__anext__() for _ in range(3)] == [0, 1, 2]
    waiting = asyncio.create_task(bridge.__anext__())
    await asyncio.sleep(0.1)
    waiting.cancel()
    with pytest.raises(asyncio.CancelledError):
        await waiting
    gate.set()
    assert await drain(bridge) == list(range(3, 10))


@pytest.mark.asyncio
async def test_the_iterator_is_advanced_off_the_loop_thread():
    source = Recorder(1000)
    bridge = AsyncExtractionBridge(lambda: source, batch_size=16)
    await drain(bridge)
    assert threading.get_ident() not in source.threads


@pytest.mark.asyncio
async def test_cancelling_a_closing_task_lets_the_close_finish():
    release = threading.Event()
    source = Recorder(10)

    def factory():
        release.wait(5)
        return source

    bridge = AsyncExtractionBridge(factory)
    consumer = asyncio.create_task(bridge.__anext__())
    await asyncio.sleep(0.05)
    closer = asyncio.create_task(bridge.aclose())
    await asyncio.sleep(0.05)
    closer.cancel()
    with pytest.raises(asyncio.CancelledError):
        await closer
    release.set()
    await bridge.aclose()
    assert source.closed == 1
    with pytest.raises(StopAsyncIteration):
        await consumer
