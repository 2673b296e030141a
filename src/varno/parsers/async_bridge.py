"""Asynchronous iteration over a synchronous extraction.

The synchronous iterator is read in windows on threads of the event loop's
default executor; each window hands at most ``maxsize - 1`` batches and then a
window marker to the loop thread through a bounded queue, and gives its
thread back. The consumer starts the next window only once it has emptied the
queue, so at most one thread advances the iterator and no executor thread
waits on a slow consumer.

A consumer waiting on the queue is never left waiting for good: a producer
task that ends with an unexpected exception hands that exception over as a
failure record, and a close by another task wakes the waiting consumer with an
end record.
"""

from __future__ import annotations

from collections.abc import Callable, Coroutine, Iterator
from typing import TYPE_CHECKING, Any, Generic, Protocol, TypeVar

# asyncio is loaded by the first bridge made: a program that reads files
# synchronously never loads it.
if TYPE_CHECKING:
    import asyncio

T = TypeVar("T")

_DEFAULT_MAXSIZE = 4
_DEFAULT_BATCH_SIZE = 128
_PUT_WAIT_SECONDS = 0.05


class _Closable(Protocol):
    def close(self) -> None: ...


def _type_error(expected: str, value: object) -> TypeError:
    return TypeError(f"{expected} object expected; got {type(value).__name__}")


class AsyncExtractionBatch(Generic[T]):
    """One record on the queue: items, a failure, the end, or a window marker."""

    items: list[T] | None
    error: BaseException | None
    done: bool
    window_done: bool

    def __init__(
        self,
        items: list[T] | None = None,
        error: BaseException | None = None,
        done: bool = False,
        window_done: bool = False,
    ) -> None:
        checked_items: object = items
        if checked_items is not None and not isinstance(checked_items, list):
            raise _type_error("list or None", checked_items)
        checked_error: object = error
        if checked_error is not None and not isinstance(checked_error, BaseException):
            raise _type_error("BaseException or None", checked_error)
        checked_done: object = done
        if not isinstance(checked_done, bool):
            raise _type_error("bool", checked_done)
        checked_window: object = window_done
        if not isinstance(checked_window, bool):
            raise _type_error("bool", checked_window)
        self.items = items
        self.error = error
        self.done = done
        self.window_done = window_done


def _empty_iterator() -> Iterator[Any]:
    return iter(())


def _check_int(value: object) -> int:
    if isinstance(value, bool) or not isinstance(value, int):
        raise _type_error("int", value)
    return value


class AsyncExtractionBridge(Generic[T]):
    """An asynchronous iterator over a synchronous iterator of items."""

    def __init__(self, iterator_factory: Callable[[], Iterator[T]], maxsize: int = 4, batch_size: int = 128) -> None:
        import asyncio
        import threading
        self._stop = threading.Event()
        checked_maxsize = _check_int(maxsize)
        checked_batch_size = _check_int(batch_size)
        if checked_maxsize < 1:
            raise ValueError("maxsize must be at least 1")
        if checked_batch_size < 1:
            raise ValueError("batch_size must be at least 1")
        self._iterator_factory: Callable[[], Iterator[T]] = iterator_factory
        self._iterator: Iterator[T] | None = None
        self._batch_iterator_factory: Callable[[], Iterator[list[T]]] | None = None
        self._batch_iterator: Iterator[list[T]] | None = None
        self._queue: asyncio.Queue[AsyncExtractionBatch[T]] = asyncio.Queue(maxsize=checked_maxsize)
        self._window_batches: int = max(checked_maxsize - 1, 1)
        self._batch_size: int = checked_batch_size
        self._current_batch: list[T] = []
        self._batch_index: int = 0
        self._pending_error: BaseException | None = None
        self._done_after_batch: bool = False
        self._producer: asyncio.Task[None] | None = None
        self._close_task: asyncio.Task[None] | None = None
        self._closed: bool = False

    @classmethod
    def from_batches(
        cls, batch_iterator_factory: Callable[[], Iterator[list[T]]], maxsize: int = 4
    ) -> AsyncExtractionBridge[T]:
        """A bridge over an iterator that yields ready lists of items."""
        bridge: AsyncExtractionBridge[T] = cls(_empty_iterator, maxsize, _DEFAULT_BATCH_SIZE)
        bridge._batch_iterator_factory = batch_iterator_factory
        return bridge

    def __aiter__(self) -> AsyncExtractionBridge[T]:
        return self

    async def __aenter__(self) -> AsyncExtractionBridge[T]:
        return self

    async def __aexit__(self, exc_type: object, exc_value: object, traceback: object) -> None:
        await self.aclose()

    def __del__(self) -> None:
        self._stop.set()

    async def __anext__(self) -> T:
        if self._closed:
            raise StopAsyncIteration
        while True:
            if self._closed:
                # Closed by another task while this one waited.
                await self.aclose()
                raise StopAsyncIteration
            if self._batch_index < len(self._current_batch):
                item = self._current_batch[self._batch_index]
                self._batch_index += 1
                return item
            pending = self._pending_error
            if pending is not None:
                self._pending_error = None
                await self.aclose()
                raise pending
            if self._done_after_batch:
                await self.aclose()
                raise StopAsyncIteration
            if self._queue.empty():
                if self._producer_failed():
                    await self._close_after_failed_producer()
                self._ensure_prefetch()
            record = await self._queue.get()
            if self._closed:
                continue
            if record.window_done:
                await self._finish_window()
                continue
            items = record.items
            if items:
                self._current_batch = items
                self._batch_index = 0
                self._pending_error = record.error
                self._done_after_batch = record.done
                continue
            error = record.error
            if error is not None:
                await self.aclose()
                raise error
            if record.done:
                await self.aclose()
                raise StopAsyncIteration

    async def _finish_window(self) -> None:
        """Wait for the producer of the window whose marker was taken.

        `asyncio.wait` does not cancel the producer when the consumer is
        cancelled. A producer that failed ends the bridge: the close sequence
        raises its exception, once.
        """
        import asyncio
        producer = self._producer
        if producer is None:
            return
        await asyncio.wait((producer,))
        if self._producer_failed():
            await self._close_after_failed_producer()
        if self._producer is producer:
            self._producer = None

    def _producer_failed(self) -> bool:
        producer = self._producer
        return producer is not None and producer.done() and (producer.cancelled() or producer.exception() is not None)

    async def _close_after_failed_producer(self) -> None:
        """Close, which raises the failed producer's exception."""
        await self.aclose()
        raise StopAsyncIteration

    def aclose(self) -> Coroutine[Any, Any, None]:
        """Stop the producer and close the iterators; every call shares one close."""
        # A plain method that returns its coroutine: a compiled `async def`
        # shows no parameters to `inspect.signature`.
        return self._aclose()

    async def _aclose(self) -> None:
        import asyncio
        if self._close_task is None:
            self._closed = True
            self._stop.set()
            self._close_task = asyncio.create_task(self._close())
        await asyncio.shield(self._close_task)

    async def _close(self) -> None:
        try:
            await self._close_steps()
        finally:
            # A consumer that waits on the empty queue is woken with an end
            # record; a non-empty queue wakes it anyway.
            if self._queue.empty():
                self._queue.put_nowait(AsyncExtractionBatch(done=True))

    async def _close_steps(self) -> None:
        import asyncio
        producer = self._producer
        producer_error: BaseException | None = None
        if producer is not None:
            try:
                await producer
            except BaseException as exc:
                producer_error = exc
        self._producer = None
        await asyncio.to_thread(self._close_iterator)
        self._current_batch = []
        self._batch_index = 0
        self._pending_error = None
        self._done_after_batch = True
        while not self._queue.empty():
            self._queue.get_nowait()
        if producer_error is not None:
            raise producer_error

    def _ensure_prefetch(self) -> None:
        if self._closed or self._stop.is_set() or self._pending_error is not None or self._done_after_batch:
            return
        producer = self._producer
        if producer is not None:
            if not producer.done():
                return
            self._producer = None
        if not self._queue.empty():
            return
        self._start(self._window_batches)

    def _start(self, max_batches: int) -> None:
        import asyncio
        loop = asyncio.get_running_loop()
        if self._batch_iterator_factory is not None:
            body = self._batch_window(loop, max_batches)
        else:
            body = self._item_window(loop, max_batches)
        task = asyncio.create_task(asyncio.to_thread(body))
        task.add_done_callback(self._producer_finished)
        self._producer = task

    def _producer_finished(self, task: asyncio.Task[None]) -> None:
        """Wake a consumer that waits on the empty queue for a record that
        the finished producer will never send.

        That happens when a hand-off or a stop check failed (the failure is
        handed on), and when the window's marker was already taken by a
        consumer that was cancelled before it saw the producer end (a marker
        lets it start the next window). With records still queued the
        consumer is not waiting; it checks the finished producer once it has
        emptied the queue.
        """
        import asyncio
        if task.cancelled() or task.exception() is not None:
            # The thread catches its own failures: a producer task cancelled
            # (by the end of the event loop, `asyncio.run` cancelling what is
            # left after an exception) or failed in its own step (a signal
            # handler's exception, Ctrl-C) may leave its thread running. The
            # thread stops handing over records that nobody will take, so
            # that the loop's executor can be shut down.
            self._stop.set()
        if self._closed or not self._queue.empty():
            return
        error: BaseException | None
        if task.cancelled():
            error = asyncio.CancelledError()
        else:
            error = task.exception()
        if error is None:
            self._queue.put_nowait(AsyncExtractionBatch(window_done=True))
        else:
            self._queue.put_nowait(AsyncExtractionBatch(error=error))

    def _batch_window(self, loop: asyncio.AbstractEventLoop, max_batches: int) -> Callable[[], None]:
        def produce() -> None:
            if self._batch_iterator is None:
                factory = self._batch_iterator_factory
                assert factory is not None
                try:
                    self._batch_iterator = factory()
                except BaseException as exc:
                    self._put(loop, AsyncExtractionBatch(error=exc))
                    return
            batches: Iterator[object] = self._batch_iterator
            for _ in range(max_batches):
                if self._stop.is_set():
                    return
                try:
                    batch: object = next(batches)
                    if not isinstance(batch, list):
                        raise _type_error("list", batch)
                except StopIteration:
                    self._put(loop, AsyncExtractionBatch(done=True))
                    return
                except BaseException as exc:
                    self._put(loop, AsyncExtractionBatch(error=exc))
                    return
                if batch and not self._put(loop, AsyncExtractionBatch(items=batch)):
                    return
            self._put(loop, AsyncExtractionBatch(window_done=True))

        return produce

    def _item_window(self, loop: asyncio.AbstractEventLoop, max_batches: int) -> Callable[[], None]:
        def produce() -> None:
            if self._iterator is None:
                try:
                    self._iterator = self._iterator_factory()
                except BaseException as exc:
                    self._put(loop, AsyncExtractionBatch(error=exc))
                    return
            iterator: Iterator[T] = self._iterator
            size = self._batch_size
            for _ in range(max_batches):
                batch: list[T] = []
                while len(batch) < size:
                    if self._stop.is_set():
                        return
                    try:
                        item = next(iterator)
                    except StopIteration:
                        self._put(loop, AsyncExtractionBatch(items=batch or None, done=True))
                        return
                    except BaseException as exc:
                        self._put(loop, AsyncExtractionBatch(items=batch or None, error=exc))
                        return
                    batch.append(item)
                if not self._put(loop, AsyncExtractionBatch(items=batch)):
                    return
            self._put(loop, AsyncExtractionBatch(window_done=True))

        return produce

    def _put(self, loop: asyncio.AbstractEventLoop, result: AsyncExtractionBatch[T]) -> bool:
        """Hand a record to the loop thread; False when it did not arrive."""
        import asyncio
        import concurrent.futures
        if self._stop.is_set():
            return False
        put = self._queue.put(result)
        try:
            future = asyncio.run_coroutine_threadsafe(put, loop)
        except RuntimeError:
            put.close()
            return False
        while True:
            try:
                future.result(timeout=_PUT_WAIT_SECONDS)
                return True
            except TimeoutError:
                if loop.is_closed():
                    # Nothing will run the hand-over, nor take a cancellation.
                    return False
                if self._stop.is_set():
                    future.cancel()
                    return False
            except concurrent.futures.CancelledError:
                return False

    def _close_iterator(self) -> None:
        iterator = self._iterator
        self._iterator = None
        batch_iterator = self._batch_iterator
        self._batch_iterator = None
        self._close_candidate(iterator)
        self._close_candidate(batch_iterator)

    def _close_candidate(self, candidate: object) -> None:
        close: object = getattr(candidate, "close", None)
        if candidate is not None and callable(close):
            close()
