"""What the tests of the command share: the cars file and running the command in this process."""

from vantor_gradual import cli

CARS_CSV = """\
model,weight,mileage,"price, k$",automatic
a,900,22,9,yes
b,1100,19,12,no
c,1300,18.5,11,yes
x,1400,,,no
d,1500,15,20,yes
e,1700,12,18,no
"""


# In table order, which the tests read so that the row with gaps is left out.
ORDER = ("--ties", "order")


def run(capfd, *argv):
    """(exit status, stdout, stderr) of the command run in this process."""
    capfd.readouterr()
    status = cli.main([str(a) for a in argv])
    out, err = capfd.readouterr()
    return status, out, err
