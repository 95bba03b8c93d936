# Types of the strategy module as the host sees it. Every parameter is
# required and binds by position or by keyword; nothing is checked at the
# boundary, so the opaque host values are typed Any.
from collections.abc import Iterable, Sequence
from datetime import datetime as _datetime
from types import ModuleType
from typing import Any, Literal

# Amounts in the table's currency: any of the interpreter's numbers.
type _Amount = float

Velora: ModuleType
time: ModuleType
datetime: type[_datetime]
Percentages: ModuleType
iio: ModuleType
random: ModuleType
Live_Graph: ModuleType

def choose_random_couples[T](squares: Iterable[Sequence[T]]) -> list[T]: ...
def Brindle_Daroror_Strategy(
    casino: Any,
    table: Any,
    currency: Any,
    base_unit: _Amount,
    initial_balance: _Amount,
    goal: _Amount,
    max_loss: _Amount,
    number: object,
    to_addr: Any,
    version: Any,
    liveStats: object,
) -> None: ...
def Brindle_Daroror_Simulator(
    base_unit: object,
    initial_balance: _Amount,
    goal: _Amount,
    max_loss: _Amount,
) -> Literal["yes", "no"]: ...
def Brindle_Daroror_Percentage(
    base_unit: object,
    initial_balance: _Amount,
    goal: _Amount,
    max_loss: _Amount,
    username: object,
    quiet: object,
) -> float: ...
def Brindle_Daroror_Optimal_Base_Unit(
    casino: Any,
    table: Any,
    currency: Any,
    initial_balance: _Amount,
    goal: _Amount,
    max_loss: _Amount,
    username: object,
) -> tuple[Any, float]: ...
