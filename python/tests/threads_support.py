"""What another Python thread gets of the CPU while a call of the module
runs, for the tests that the call lets go of the interpreter's lock."""
import threading
import time


def beside_a_counting_thread(call):
    """Runs call() while a second thread does nothing but spin, and returns
    call's result, the CPU time the spinning thread got meanwhile and the
    process's. A call that held the interpreter's lock throughout would
    leave the spinner no CPU time; CPU time, not the wall clock's gaps,
    which the scheduler alone can stretch on a loaded machine."""
    stop = threading.Event()

    def spin():
        while not stop.is_set():
            pass

    spinner = threading.Thread(target=spin)
    spinner.start()
    try:
        clock = time.pthread_getcpuclockid(spinner.ident)
        counted = time.clock_gettime(clock)
        process = time.process_time()
        result = call()
        counted = time.clock_gettime(clock) - counted
        process = time.process_time() - process
    finally:
        stop.set()
        spinner.join()
    return result, counted, process
