import sys

from papertable.cli import main

sys.exit(main())
